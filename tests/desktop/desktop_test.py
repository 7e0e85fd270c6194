#!/usr/bin/env python3
"""Each program's window on a desktop with a window manager (openbox): what the window asks the
window manager for, what the window manager then allows, and how a screen reader meets the
window (AT-SPI): a frame named by its caption, holding its controls by role and name.

Run inside desktop_session.sh on an X display:
  python3 desktop_test.py BIN_DIR
"""
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "common"))
from desktop import Window, atoms, cardinals, client_of, fail, frame_of, geometry, load_atspi  # noqa: E402

# Motif hints: flags (functions 1, decorations 2), functions, decorations.
MOVE, RESIZE, MINIMIZE, MAXIMIZE, CLOSE = 4, 2, 8, 16, 32
BORDER, RESIZE_HANDLE, TITLE, MENU = 2, 4, 8, 16
ACTION = "_NET_WM_ACTION_"

# One row per window: the Motif hints it sets, the actions openbox must and must not allow, and
# the controls (role, name) a screen reader finds in its frame. openbox (3.6) keeps minimising
# allowed for every ordinary window whatever the hints say, so minimising is checked in the hints
# alone.
WINDOWS = [
    ("PostDelta", [3, MOVE | CLOSE, BORDER | TITLE | MENU],
     {"MOVE", "CLOSE"}, {"RESIZE", "MAXIMIZE_HORZ", "MAXIMIZE_VERT"},
     [("label", "郵便番号簿\u3000\u3000更新データ取得"), ("push button", "更新データ取得"),
      ("push button", "閉じる"), ("table", ""), ("status bar", "")]),
    ("HttpGrab", [3, MOVE | RESIZE | CLOSE, BORDER | RESIZE_HANDLE | TITLE | MENU],
     {"MOVE", "CLOSE", "RESIZE"}, set(),
     [("panel", ""), ("push button", "Button1"), ("push button", "Button2"), ("push button", "Button3")]),
]


def main():
    bin_dir = pathlib.Path(sys.argv[1])
    atspi = load_atspi()
    for program, motif, allowed, refused, controls in WINDOWS:
        folder = pathlib.Path(tempfile.mkdtemp(prefix="desktop_%s_" % program))
        shutil.copy(bin_dir / program, folder / program)
        app = subprocess.Popen([str(folder / program)], cwd=folder, env=dict(os.environ, QT_QPA_PLATFORM="xcb"))
        try:
            window = client_of(app.pid)
            hints = cardinals(window, "_MOTIF_WM_HINTS")[:3]
            if hints != motif:
                fail("%s: Motif hints %r, expected %r" % (program, hints, motif))
            actions = atoms(window, "_NET_WM_ALLOWED_ACTIONS")
            missing = {a for a in allowed if ACTION + a not in actions}
            extra = {a for a in refused if ACTION + a in actions}
            if missing or extra:
                fail("%s: allowed actions %s; missing %s, not expected %s" %
                     (program, sorted(actions), sorted(missing), sorted(extra)))
            print("%s: Motif hints %r; openbox allows %s" %
                  (program, hints, ", ".join(sorted(a[len(ACTION):] for a in actions if a.startswith(ACTION)))))

            # Centred on the screen as a whole, title bar and border included.
            _, _, screen_w, screen_h = geometry()
            x, y, w, h = frame_of(window)
            off = (x - (screen_w - w) / 2, y - (screen_h - h) / 2)
            if max(abs(v) for v in off) > 1:
                fail("%s: frame %dx%d at %d,%d on a %dx%d screen, %+g,%+g from the centre" %
                     (program, w, h, x, y, screen_w, screen_h, *off))
            print("%s: frame %dx%d at %d,%d, centred on the %dx%d screen" % (program, w, h, x, y, screen_w, screen_h))

            view = Window(atspi, app.pid)
            view.find()  # a top-level object named Form1
            if view.role(view.frame) != "frame":
                fail("%s: the window is a %r to screen readers, not a frame" % (program, view.role(view.frame)))
            found = [(view.role(c), view.name(c)) for role in sorted({r for r, _ in controls})
                     for c in view.controls(role)]
            missing = [c for c in controls if c not in found]
            if missing:
                fail("%s: no %r among %r" % (program, missing, found))
            print("%s: a frame named Form1 holding %s" % (program, ", ".join("%s %r" % c for c in controls)))
        finally:
            app.kill()
            app.wait()
            shutil.rmtree(folder, ignore_errors=True)


main()
