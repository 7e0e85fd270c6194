#!/usr/bin/env python3
"""PostDelta's whole job on a real X display, as a user does it.

Sets up what `scripts/run-postdelta.sh` sets up (our sample change lists of last month packed
into add_yymm.lzh and del_yymm.lzh and into add_yymm.zip and del_yymm.zip, served by
tools/sample_server.py on 127.0.0.1 at the two download folders' paths), starts the PostDelta
program from a folder of its own, and clicks with the real pointer (XTest): 更新データ取得,
追加データ表示, 廃止データ表示, 閉じる. After each click it reads the status panels and the grid's
cells through the desktop's accessibility interface (AT-SPI), keeps a screenshot of the window
with the added list, and at the end checks that the program exited with code 0, the working
files are gone and schema.ini is there. The requests the server saw are checked too: with
--zip-only the server serves the ZIP folder only, as the postal service does today, and the
program asks the LZH folder first, then the ZIP folder.

Run on an X display inside a D-Bus session (the accessibility bus is started on demand):
  dbus-run-session -- python3 end_to_end_test.py PostDelta UNLHA32.DLL lzhtool screenshot.png [--zip-only]
"""
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent.parent
sys.path.insert(0, str(ROOT / "tests/common"))
sys.path.insert(0, str(HERE))
from desktop import Input, Window, clipboard, fail, load_atspi  # noqa: E402
from sample_site import SampleSite, sample_rows  # noqa: E402


def main():
    program, dll, lzhtool, screenshot = (pathlib.Path(p) for p in sys.argv[1:5])
    zip_only = sys.argv[5:] == ["--zip-only"]
    kind_of_archive = "zip" if zip_only else "lzh"
    work = pathlib.Path(tempfile.mkdtemp(prefix="postdelta_e2e_"))
    site = app = None
    try:
        # The run script's set-up: the month's sample lists, packed one an archive, served.
        site = SampleSite(work, lzhtool, zip_only)
        yymm = site.yymm
        folder = site.program_folder(program, dll)
        env = dict(os.environ, POSTDELTA_DOWNLOAD_HOST=site.hostport, QT_QPA_PLATFORM="xcb",
                   QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        app = subprocess.Popen([str(folder / "PostDelta")], cwd=folder, env=env)

        window = Window(load_atspi(), app.pid, app_name="PostDelta")
        window.find()
        user = Input()  # the real pointer and keyboard
        time.sleep(0.5)  # the first paint

        def click(caption):
            user.click(*window.centre(window.button(caption)))

        added = sample_rows(work / "csv" / f"ADD_{yymm}.CSV")
        abolished = sample_rows(work / "csv" / f"DEL_{yymm}.CSV")
        titles = ["郵便番号", "都道府県名", "市区町村名", "町域名"]

        click("更新データ取得")
        archives = [folder / f"add_{yymm}.{kind_of_archive}", folder / f"del_{yymm}.{kind_of_archive}"]
        lists = [folder / f"ADD_{yymm}.CSV", folder / f"DEL_{yymm}.CSV"]
        window.waited("unpacked change files", lambda: all(p.exists() for p in archives + lists))
        time.sleep(0.3)
        if window.status() != ["", ""]:
            fail("status panels after the retrieval: %r" % window.status())
        if window.grid()[1]:
            fail("the grid shows rows before any list was asked for")
        expected = ([f"GET /zipcode/dl/kogaki/lzh/add_{yymm}.lzh HTTP/1.1 404",
                     f"GET /zipcode/dl/kogaki/zip/add_{yymm}.zip HTTP/1.1 200",
                     f"GET /zipcode/dl/kogaki/zip/del_{yymm}.zip HTTP/1.1 200"] if zip_only else
                    [f"GET /zipcode/dl/kogaki/lzh/add_{yymm}.lzh HTTP/1.1 200",
                     f"GET /zipcode/dl/kogaki/lzh/del_{yymm}.lzh HTTP/1.1 200"])
        statuses = site.requests()
        if statuses != expected:
            fail("requests %r, expected %r" % (statuses, expected))
        if any(p.exists() for p in [folder / f"add_{yymm}.lzh", folder / f"del_{yymm}.lzh"] if zip_only):
            fail("an LZH archive in the folder although the LZH folder answered 404")
        print("retrieval: %s; both %s archives unpacked, status panels empty, grid empty"
              % ("; ".join(statuses), kind_of_archive.upper()))

        def show(caption, label, kind, rows):
            click(caption)
            status = window.waited("count in panel 0", lambda: window.status()[0] and window.status())
            day = time.strftime("%Y年%m月%d日", time.localtime(lists[0 if kind == "追加分" else 1].stat().st_mtime))
            expected = [f"{label}\u3000{len(rows)}", f"\u3000{day}更新データ({kind})"]
            if status != expected:
                fail("%s: status panels %r, expected %r" % (caption, status, expected))
            grid_titles, cells = window.grid()
            if grid_titles != titles or cells != rows:
                fail("%s: grid %r %r, expected %r %r" % (caption, grid_titles, cells, titles, rows))
            print("%s: %s | %s; grid %d rows as in the list" % (caption, status[0], status[1], len(cells)))

        show("追加データ表示", "追加数", "追加分", added)

        # A desk worker picks a row and copies it: its four shown values, tab-separated.
        user.click(*window.centre(window.cell(1, 2)))
        time.sleep(0.2)
        user.keys("Control_L", "c")
        copied = window.waited("copied row", clipboard)
        if copied != "\t".join(added[1]) + "\n":
            fail("Ctrl+C on the second row copied %r, expected %r" % (copied, "\t".join(added[1]) + "\n"))
        print("Ctrl+C on the second row: %r on the clipboard" % copied)

        # Screen readers: the indicator cells are named by their row, and no cell offers an action.
        rows = [window.name(window.cell(r, 0)) for r in range(len(added))]
        if rows != ["行 %d" % (r + 1) for r in range(len(added))]:
            fail("indicator cells named %r" % rows)
        acting = [(r, c) for r in range(len(added)) for c in range(5)
                  if window.a.atspi_accessible_get_action_iface(window.cell(r, c))]
        if acting:
            fail("cells offering actions: %r" % acting)
        print("indicator cells %s; no cell offers an action" % ", ".join(rows))
        x, y, w, h = window.extents(window.frame)
        time.sleep(0.3)
        screenshot.parent.mkdir(parents=True, exist_ok=True)
        subprocess.run(["import", "-window", "root", "-crop", f"{w}x{h}+{x}+{y}", str(screenshot)], check=True)
        print("screenshot:", screenshot)
        show("廃止データ表示", "削除数", "廃止分", abolished)

        click("閉じる")
        try:
            code = app.wait(timeout=60)
        except subprocess.TimeoutExpired:
            fail("the window did not close")
        app = None
        if code != 0:
            fail("exit code %d" % code)
        left = [p.name for p in archives + lists if p.exists()]
        if left:
            fail("working files left: %r" % left)
        if not (folder / "schema.ini").is_file():
            fail("schema.ini is gone")
        print("closed: exit code 0, the working files gone, schema.ini kept")
    finally:
        if app:
            app.kill()
            app.wait()
        if site:
            site.stop()
        shutil.rmtree(work, ignore_errors=True)


main()
