#!/usr/bin/env python3
"""The sample server: its first line, the bundled site at HttpGrab's three paths, extra mounts,
nothing served from outside a served folder, and the switch that serves PostDelta's ZIP folder
only."""

import http.client
import os
import subprocess
import sys
import tempfile
import unittest

SERVER = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(__file__), "..", "..", "tools", "sample_server.py")
SITE = os.path.join(os.path.dirname(os.path.abspath(SERVER)), "sample-site")


class SampleServerTest(unittest.TestCase):
    extra_args = []

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="sample-server-test-")
        base = cls.tmp.name
        cls.mounted = os.path.join(base, "mounted")
        os.makedirs(os.path.join(cls.mounted, "sub"))
        with open(os.path.join(cls.mounted, "add_2611.lzh"), "wb") as f:
            f.write(b"archive bytes")
        with open(os.path.join(cls.mounted, "sub", "inner.txt"), "wb") as f:
            f.write(b"inner")
        with open(os.path.join(base, "secret.txt"), "wb") as f:
            f.write(b"secret")
        os.symlink(os.path.join(base, "secret.txt"), os.path.join(cls.mounted, "link.txt"))
        cls.zip_folder = os.path.join(base, "zip")
        os.makedirs(cls.zip_folder)
        with open(os.path.join(cls.zip_folder, "add_2611.zip"), "wb") as f:
            f.write(b"zip bytes")
        cls.proc = subprocess.Popen(
            [sys.executable, SERVER, "--port", "0", "--mount", "/zipcode/dl/kogaki/lzh/=" + cls.mounted,
             "--mount", "/zipcode/dl/kogaki/zip/=" + cls.zip_folder] + cls.extra_args,
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        cls.first_line = cls.proc.stdout.readline().rstrip("\n")
        cls.port = int(cls.first_line.rsplit(":", 1)[1]) if ":" in cls.first_line else 0

    @classmethod
    def tearDownClass(cls):
        cls.proc.terminate()
        cls.proc.wait()
        cls.proc.stdout.close()
        cls.tmp.cleanup()

    def get(self, path, method="GET"):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        try:
            conn.request(method, path)
            r = conn.getresponse()
            return r.status, r.read()
        finally:
            conn.close()

    def check_paths(self, cases):
        """Each case is (name, path, status, body): the status a GET of the path gives, and its
        body where one is given (None: any body)."""
        for name, path, status, body in cases:
            with self.subTest(name):
                got_status, got_body = self.get(path)
                self.assertEqual(got_status, status)
                if body is not None:
                    self.assertEqual(got_body, body)

    def test_first_line(self):
        self.assertRegex(self.first_line, r"^listening on 127\.0\.0\.1:[0-9]+$")

    def test_paths(self):
        def site(name):
            with open(os.path.join(SITE, name), "rb") as f:
                return f.read()

        cases = [
            ("page", "/index.htm", 200, site("index.htm")),
            ("archive", "/Brannock/ZipExe/Zelvion.zip", 200, site("Brannock/ZipExe/Zelvion.zip")),
            ("image", "/Trendal/Image/title02.gif", 200, site("Trendal/Image/title02.gif")),
            ("query ignored", "/index.htm?x=1", 200, site("index.htm")),
            ("mounted file", "/zipcode/dl/kogaki/lzh/add_2611.lzh", 200, b"archive bytes"),
            ("mounted subfolder file", "/zipcode/dl/kogaki/lzh/sub/inner.txt", 200, b"inner"),
            ("unknown", "/nothing.htm", 404, None),
            ("folder, no listing", "/Trendal/Image/", 404, None),
            ("folder without slash", "/Trendal", 404, None),
            ("mounted folder", "/zipcode/dl/kogaki/lzh/", 404, None),
            ("dot-dot", "/zipcode/dl/kogaki/lzh/../secret.txt", 404, None),
            ("encoded dot-dot", "/zipcode/dl/kogaki/lzh/%2e%2e/secret.txt", 404, None),
            ("encoded slash", "/zipcode/dl/kogaki/lzh/..%2fsecret.txt", 404, None),
            ("link out of the folder", "/zipcode/dl/kogaki/lzh/link.txt", 404, None),
            ("root escape", "/../../etc/passwd", 404, None),
            ("not below the mount", "/zipcode/dl/kogaki/add_2611.lzh", 404, None),
            ("the zip folder beside it", "/zipcode/dl/kogaki/zip/add_2611.zip", 200, b"zip bytes"),
        ]
        self.check_paths(cases)

    def test_head_has_no_body(self):
        status, body = self.get("/index.htm", "HEAD")
        self.assertEqual((status, body), (200, b""))


class ZipOnlyTest(SampleServerTest):
    """--zip-only: the LZH folder answers 404, everything else is served as before."""
    extra_args = ["--zip-only"]

    def test_paths(self):
        cases = [
            ("zip folder", "/zipcode/dl/kogaki/zip/add_2611.zip", 200, b"zip bytes"),
            ("lzh folder", "/zipcode/dl/kogaki/lzh/add_2611.lzh", 404, None),
            ("lzh subfolder", "/zipcode/dl/kogaki/lzh/sub/inner.txt", 404, None),
            ("site", "/index.htm", 200, None),
        ]
        self.check_paths(cases)


if __name__ == "__main__":
    unittest.main()
