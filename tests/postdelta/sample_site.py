"""What PostDelta's window tests set up as `scripts/run-postdelta.sh` does: our sample change
lists of last month packed into add_yymm.lzh and del_yymm.lzh (with lzhtool) and into add_yymm.zip
and del_yymm.zip, served by tools/sample_server.py on 127.0.0.1 at the two download folders'
paths, and the program copied with the library into a folder of its own."""
import pathlib
import shutil
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]


def last_month():
    """yymm of last month, as the program forms it."""
    return subprocess.run(["date", "-d", time.strftime("%Y-%m-15") + " -1 month", "+%y%m"],
                          check=True, capture_output=True, text=True).stdout.strip()


def sample_rows(csv):
    """The four shown columns of each row of a change list, read here without the program."""
    rows = []
    for line in csv.read_bytes().decode("cp932").split("\r\n"):
        if line:
            f = [v[1:-1] if len(v) >= 2 and v[0] == v[-1] == '"' else v for v in line.split(",")]
            rows.append([f[2], f[6], f[7], f[8]])
    return rows


class SampleSite:
    """The month's sample lists in work/csv, packed one an archive into work/www (LZH) and
    work/zip (ZIP) and served; `hostport` is where; the server's log is work/server.log."""

    def __init__(self, work, lzhtool, zip_only=False):
        self.work = work
        self.yymm = last_month()
        self.csv = work / "csv"
        subprocess.run([sys.executable, str(ROOT / "tools/postdelta-sample/make_sample.py"), self.yymm, str(self.csv),
                        "--lzh", str(lzhtool), str(work / "www"), "--zip", str(work / "zip")], check=True)
        self.log = work / "server.log"
        self.server = subprocess.Popen([sys.executable, str(ROOT / "tools/sample_server.py"), "--port", "0",
                                        "--mount", f"/zipcode/dl/kogaki/lzh/={work / 'www'}",
                                        "--mount", f"/zipcode/dl/kogaki/zip/={work / 'zip'}"]
                                       + (["--zip-only"] if zip_only else []),
                                       stdout=subprocess.PIPE, stderr=open(self.log, "w"), text=True)
        self.hostport = self.server.stdout.readline().strip().removeprefix("listening on ")

    def requests(self):
        """The requests the server answered so far, as "GET path HTTP/1.1 status"."""
        return [line.split('"')[1] + " " + line.split('"')[2].split()[0]
                for line in self.log.read_text().splitlines() if '"GET ' in line]

    def program_folder(self, program, dll):
        """A folder of the program's own, holding it and the library."""
        folder = self.work / "app"
        folder.mkdir()
        shutil.copy(program, folder / "PostDelta")
        shutil.copy(dll, folder / "UNLHA32.DLL")
        return folder

    def stop(self):
        self.server.kill()
        self.server.wait()
