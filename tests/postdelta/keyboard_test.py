#!/usr/bin/env python3
"""PostDelta worked from the keyboard and its list taken out of the program, on a desktop with a
window manager (openbox), with the real keyboard and pointer (XTest) and read through the
accessibility interface (AT-SPI):

- each button's key does the button's work: F5 fetches both archives from the sample server,
  Ctrl+2 and Ctrl+1 show the added and the abolished list, Ctrl+W closes the window and ends the
  program; a disabled button's key does nothing; the tooltips and the buttons' press actions
  name the keys;
- the grid's context menu: "すべての行をコピー" (by a right click) puts every row of the list on
  the clipboard (read with xclip), "名前を付けて保存…" (by the menu key) saves the list's file
  byte for byte under the name typed into the save dialog, and replaces a file there only once
  the dialog's question is answered yes.

Run inside desktop_session.sh on an X display:
  python3 keyboard_test.py PostDelta UNLHA32.DLL lzhtool
"""
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "common"))
sys.path.insert(0, str(HERE))
from desktop import Input, Window, active_window, client_of, clipboard, fail, load_atspi, popups, wait_for  # noqa: E402
from sample_site import SampleSite, sample_rows  # noqa: E402

KEYS = {"更新データ取得": "F5", "廃止データ表示": "Ctrl+1", "追加データ表示": "Ctrl+2", "閉じる": "Ctrl+W"}


def main():
    program, dll, lzhtool = (pathlib.Path(p) for p in sys.argv[1:4])
    atspi = load_atspi()
    work = pathlib.Path(tempfile.mkdtemp(prefix="postdelta_keys_"))
    # A folder whose path the keyboard can type (lower-case letters, digits, "/" and ".").
    saved_dir = pathlib.Path("/tmp/postdeltasave%d" % os.getpid())
    saved_dir.mkdir()
    site = app = None
    try:
        site = SampleSite(work, lzhtool)
        yymm = site.yymm
        folder = site.program_folder(program, dll)
        app = subprocess.Popen([str(folder / "PostDelta")], cwd=folder,
                               env=dict(os.environ, POSTDELTA_DOWNLOAD_HOST=site.hostport, QT_QPA_PLATFORM="xcb"))
        client = client_of(app.pid)
        wait_for("the window active", lambda: active_window() == client)  # the window manager gave it the keyboard
        window = Window(atspi, app.pid)
        window.find()
        user = Input()
        time.sleep(0.5)  # the first paint

        def key_binding(caption):
            return window.key_binding(window.button(caption))

        def tooltip(caption):
            return window.description(window.button(caption))

        def dialogs():
            return [c for c in window.children(window.app) if window.role(c) in ("dialog", "alert")]

        def press(key):
            user.keys(*{"F5": ["F5"], "Ctrl+1": ["Control_L", "1"], "Ctrl+2": ["Control_L", "2"],
                        "Ctrl+W": ["Control_L", "w"]}[key])

        wrong = {c: tooltip(c) for c, k in KEYS.items() if tooltip(c) != "%s (%s)" % (c, k)}
        if wrong:
            fail("tooltips %r" % wrong)
        print("tooltips: %s" % ", ".join(tooltip(c) for c in KEYS))

        # The display buttons are disabled at the start: their key does nothing, and the key that
        # follows it is the next thing the window does.
        lists = [folder / f"ADD_{yymm}.CSV", folder / f"DEL_{yymm}.CSV"]
        press("Ctrl+1")
        press("F5")
        window.waited("unpacked change files", lambda: all(p.exists() for p in lists))
        expected = [f"GET /zipcode/dl/kogaki/lzh/add_{yymm}.lzh HTTP/1.1 200",
                    f"GET /zipcode/dl/kogaki/lzh/del_{yymm}.lzh HTTP/1.1 200"]
        window.waited("both requests", lambda: site.requests() == expected)
        time.sleep(0.3)
        if dialogs() or window.status() != ["", ""] or window.grid()[1]:
            fail("Ctrl+1 on the disabled button did something: dialogs %r, status %r, %d rows" %
                 ([window.name(d) for d in dialogs()], window.status(), len(window.grid()[1])))
        print("Ctrl+1 while disabled: nothing; F5: %s" % "; ".join(site.requests()))

        # Enabled now, every button offers its key with its press action.
        window.waited("display buttons enabled", lambda: key_binding("追加データ表示"))
        bindings = {c: key_binding(c) for c in KEYS}
        if bindings != KEYS:
            fail("key bindings %r, expected %r" % (bindings, KEYS))
        print("press actions' keys: %s" % ", ".join("%s %s" % kv for kv in bindings.items()))

        added = sample_rows(site.csv / f"ADD_{yymm}.CSV")
        abolished = sample_rows(site.csv / f"DEL_{yymm}.CSV")
        for key, label, rows in (("Ctrl+2", "追加数", added), ("Ctrl+1", "削除数", abolished)):
            press(key)
            window.waited("%s count" % label, lambda: window.status()[0] == f"{label}\u3000{len(rows)}")
            if window.grid()[1] != rows:
                fail("%s: grid %r, expected %r" % (key, window.grid()[1], rows))
            print("%s: %s, the grid as in the list" % (key, window.status()[0]))

        def choose(entry):
            """The entry of the grid's pop-up menu (0 the first), chosen by the keyboard once the
            menu is shown (a pop-up menu is not among the application's windows on the
            accessibility interface; the window system lists it)."""
            wait_for("the pop-up menu", lambda: popups(app.pid))
            time.sleep(0.2)
            for _ in range(entry + 1):
                user.keys("Down")
            user.keys("Return")

        # A right click on a row, then the first entry: every row on the clipboard.
        subprocess.run(["xclip", "-selection", "clipboard", "-i", "/dev/null"], check=True)
        user.click(*window.centre(window.cell(2, 2)), button=3)
        choose(0)  # すべての行をコピー
        text = "".join("\t".join(r) + "\n" for r in abolished)
        copied = window.waited("rows on the clipboard", clipboard)
        if copied != text:
            fail("すべての行をコピー: %r on the clipboard, expected %r" % (copied, text))
        print("すべての行をコピー: the %d rows on the clipboard" % len(abolished))

        # The menu key, the second entry, a name typed into the save dialog.
        target = saved_dir / "list.csv"
        source = (folder / f"DEL_{yymm}.CSV").read_bytes()

        def keyboard_to(what, condition):
            """The window the window manager gives the keyboard once `condition` holds for it."""
            return wait_for(what, lambda: (lambda a: a if a and condition(a) else None)(active_window()))

        def save(answer_overwrite=None):
            user.keys("Menu")
            choose(1)  # 名前を付けて保存…
            wait_for("save dialog", dialogs)
            dialog = keyboard_to("the keyboard in the save dialog", lambda a: a != client)
            user.keys("Control_L", "a")
            user.type(str(target))
            user.keys("Return")
            if answer_overwrite:
                wait_for("the question before replacing", lambda: len(dialogs()) > 1)
                keyboard_to("the keyboard in the question", lambda a: a not in (client, dialog))
                user.keys(answer_overwrite)
                if answer_overwrite == "Escape":  # back in the save dialog: give it up too
                    keyboard_to("the keyboard back in the save dialog", lambda a: a == dialog)
                    user.keys("Escape")
            wait_for("the dialogs closed", lambda: not dialogs())

        save()
        window.waited("saved list", lambda: target.exists() and target.read_bytes() == source)
        print("名前を付けて保存… by the menu key: %s, %d bytes as the list" % (target, len(source)))
        target.write_bytes(b"earlier file\n")
        save("Escape")
        if target.read_bytes() != b"earlier file\n":
            fail("the file was replaced although the question was answered no")
        save("y")
        window.waited("replaced list", lambda: target.read_bytes() == source)
        if sorted(p.name for p in saved_dir.iterdir()) != ["list.csv"]:
            fail("left in the folder: %r" % sorted(p.name for p in saved_dir.iterdir()))
        print("saved again over it: kept when answered no, replaced when answered yes, nothing else left")

        # The dialog and its question gone, the keyboard is the window's again.
        wait_for("the window active after the dialogs", lambda: active_window() == client)
        press("Ctrl+W")
        try:
            code = app.wait(timeout=30)
        except subprocess.TimeoutExpired:
            fail("Ctrl+W did not close the window")
        app = None
        if code != 0 or any(p.exists() for p in lists):
            fail("after Ctrl+W: exit code %d, lists left %r" % (code, [p.name for p in lists if p.exists()]))
        print("Ctrl+W: the window closed, exit code 0, the lists removed")
    finally:
        if app:
            app.kill()
            app.wait()
        if site:
            site.stop()
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(saved_dir, ignore_errors=True)


main()
