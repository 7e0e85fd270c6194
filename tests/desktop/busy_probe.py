#!/usr/bin/env python3
"""Watches a program's window while one of its handlers waits for something that takes long,
as a desktop and a screen reader meet it, and reports what it saw as one line of JSON.

  python3 busy_probe.py --pid PID --start CAPTION --read status|buttons --close button:CAPTION|wm
                        [--reads 8]

Clicks the push button CAPTION with the real pointer to start the handler, then reads the window
READS times through the accessibility interface (the status bar's panels, or the push buttons'
names), one read after the other with a short pause, timing every answer and noting the title
the window manager shows for it. Then it asks the window to close: a click on the push button of
that caption, or the window manager's close (as its close box does), which makes openbox ping
the window; it notes when (time.monotonic(), the clock of the test's process too). A read that
is not answered keeps the probe waiting: the test's own bound ends it."""
import argparse
import ctypes
import json
import pathlib
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "common"))
from desktop import Input, Window, client_of, load_atspi, xprop  # noqa: E402

CLIENT_MESSAGE = 33
SUBSTRUCTURE_NOTIFY_MASK = 1 << 19
SUBSTRUCTURE_REDIRECT_MASK = 1 << 20


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


class WindowManager:
    """Asks the window manager to close the window, as its close box does, and reads the title it
    shows: openbox pings a window it is asked to close (_NET_WM_PING) and, when no answer comes,
    marks the title "[Not Responding]" and offers to end the process."""

    def __init__(self, window):
        x = self.x = ctypes.CDLL("libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(XEvent)]
        x.XFlush.argtypes = [ctypes.c_void_p]
        self.d = x.XOpenDisplay(None)
        self.root = x.XDefaultRootWindow(self.d)
        self.window = window

    def close(self):
        ev = XEvent()
        ev.xclient.type = CLIENT_MESSAGE
        ev.xclient.window = int(self.window, 16)
        ev.xclient.message_type = self.x.XInternAtom(self.d, b"_NET_CLOSE_WINDOW", 0)
        ev.xclient.format = 32
        ev.xclient.l[1] = 2  # asked by the user, through a pager or the title bar
        self.x.XSendEvent(self.d, self.root, 0, SUBSTRUCTURE_NOTIFY_MASK | SUBSTRUCTURE_REDIRECT_MASK,
                          ctypes.byref(ev))
        self.x.XFlush(self.d)

    def shown_title(self):
        text = xprop("-id", self.window, "_NET_WM_VISIBLE_NAME", "_NET_WM_NAME")
        return " | ".join(line.split("=", 1)[1].strip() for line in text.splitlines() if "=" in line)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--pid", type=int, required=True)
    p.add_argument("--start", required=True)
    p.add_argument("--read", choices=["status", "buttons"], required=True)
    p.add_argument("--close", required=True)
    p.add_argument("--reads", type=int, default=8)
    args = p.parse_args()

    atspi = load_atspi()
    window = Window(atspi, args.pid)
    window.find()
    wm = WindowManager(client_of(args.pid))
    keyboard_and_pointer = Input()

    def read():
        if args.read == "status":
            return window.status()
        return [window.name(b) for b in window.controls("push button")]

    read()  # the window answers before the handler starts
    close_target = None
    if args.close.startswith("button:"):
        close_target = window.centre(window.control("push button", args.close[len("button:"):]))
    keyboard_and_pointer.click(*window.centre(window.control("push button", args.start)))
    started = time.monotonic()
    reads, titles = [], []
    for _ in range(args.reads):
        t = time.monotonic()
        texts = read()
        reads.append({"at": round(t - started, 2), "took": round(time.monotonic() - t, 3), "texts": texts})
        titles.append(wm.shown_title())
        time.sleep(0.2)
    close_asked = time.monotonic()
    if close_target:
        keyboard_and_pointer.click(*close_target)
    else:
        wm.close()
    titles.append(wm.shown_title())
    print(json.dumps({"reads": reads, "titles": titles, "close_asked_mono": close_asked}, ensure_ascii=False))


main()
