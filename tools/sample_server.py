#!/usr/bin/env python3
"""Sample-data web server for trying the programs without the real sites.

Serves files over plain HTTP on 127.0.0.1 only:

  python3 tools/sample_server.py [--port N] [--root DIR] [--mount URLPATH=DIR ...] [--zip-only]

--root DIR (default: tools/sample-site beside this script) is served under "/"; each
--mount URLPATH=DIR serves the files of DIR under URLPATH (the longest matching URL path wins).
PostDelta's demo mounts two download folders side by side, /zipcode/dl/kogaki/lzh/ for the
LZH archives and /zipcode/dl/kogaki/zip/ for the ZIP archives. --zip-only serves the ZIP
folder only, as the postal service does today: every request under a folder named "lzh"
answers 404.
--port 0, the default, takes any free port. The first line on standard output is exactly
"listening on 127.0.0.1:PORT"; requests are logged to standard error.

Only regular files inside a served folder are answered (GET and HEAD); everything else,
folders included, is 404. A path that would lead out of its folder ("..", a symbolic link
pointing elsewhere) is 404 as well.
"""

import argparse
import email.utils
import mimetypes
import os
import sys
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))


def normalise_url_path(path):
    if not path.startswith("/"):
        path = "/" + path
    if not path.endswith("/"):
        path += "/"
    return path


def parse_mount(text):
    url_path, sep, folder = text.partition("=")
    if not sep or not url_path or not folder:
        raise argparse.ArgumentTypeError("expected URLPATH=DIR, got %r" % text)
    if not os.path.isdir(folder):
        raise argparse.ArgumentTypeError("not a folder: %r" % folder)
    return normalise_url_path(url_path), os.path.realpath(folder)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"  # keep connections open, as the clients may reuse them
    server_version = "SampleServer/1"
    mounts = []  # (url path ending in "/", real folder), longest url path first
    zip_only = False

    def resolve(self):
        """The real path of the file the request names, or None."""
        raw = urllib.parse.urlsplit(self.path).path
        if not raw.startswith("/"):
            return None
        if self.zip_only and "/lzh/" in raw:
            return None
        for url_path, folder in self.mounts:
            if not raw.startswith(url_path):
                continue
            rest = urllib.parse.unquote(raw[len(url_path):], errors="strict")
            parts = rest.split("/")
            if any(p in ("", ".", "..") or "\\" in p or "\0" in p for p in parts):
                return None
            candidate = os.path.realpath(os.path.join(folder, *parts))
            if os.path.commonpath([candidate, folder]) != folder:
                return None
            return candidate if os.path.isfile(candidate) else None
        return None

    def answer(self, with_body):
        try:
            path = self.resolve()
        except (UnicodeDecodeError, ValueError):
            path = None
        if path is None:
            body = b"Not Found\r\n"
            self.send_response(404)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if with_body:
                self.wfile.write(body)
            return
        with open(path, "rb") as f:
            data = f.read()
        ctype = mimetypes.guess_type(path)[0] or "application/octet-stream"
        self.send_response(200)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Last-Modified",
                         email.utils.formatdate(os.path.getmtime(path), usegmt=True))
        self.end_headers()
        if with_body:
            self.wfile.write(data)

    def do_GET(self):
        self.answer(True)

    def do_HEAD(self):
        self.answer(False)


def main(argv):
    ap = argparse.ArgumentParser(description="Serve sample files on 127.0.0.1.")
    ap.add_argument("--port", type=int, default=0, help="port to listen on (0: any free port)")
    ap.add_argument("--root", default=os.path.join(HERE, "sample-site"),
                    help="folder served under / (default: the bundled sample site)")
    ap.add_argument("--mount", type=parse_mount, action="append", default=[],
                    metavar="URLPATH=DIR", help="serve DIR's files under URLPATH")
    ap.add_argument("--zip-only", action="store_true",
                    help='serve the ZIP download folder only: requests under a folder "lzh" answer 404')
    args = ap.parse_args(argv)
    if not os.path.isdir(args.root):
        ap.error("not a folder: %r" % args.root)

    mounts = [("/", os.path.realpath(args.root))] + args.mount
    Handler.mounts = sorted(mounts, key=lambda m: len(m[0]), reverse=True)
    Handler.zip_only = args.zip_only

    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    print("listening on 127.0.0.1:%d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
