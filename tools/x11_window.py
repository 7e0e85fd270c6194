#!/usr/bin/env python3
"""Acts on the top-level window with the given title as a user would, on the X display of the
environment:

  python3 tools/x11_window.py click TITLE X Y   presses and releases the left pointer button at
                                                X, Y (pixels from the top-left corner of the
                                                window's client area); the X server moves its
                                                pointer there (XTest), so the program receives
                                                real pointer events
  python3 tools/x11_window.py close TITLE       asks the window to close, as a title bar's close
                                                box does (WM_DELETE_WINDOW)

Waits for the window to appear for a bounded number of rounds, and lets it finish painting."""
import ctypes
import ctypes.util
import sys
import time

Window = ctypes.c_ulong
Atom = ctypes.c_ulong


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", Window), ("message_type", Atom),
                ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


def open_x11():
    x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XDefaultRootWindow.restype = Window
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XQueryTree.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(Window), ctypes.POINTER(Window),
                             ctypes.POINTER(ctypes.POINTER(Window)), ctypes.POINTER(ctypes.c_uint)]
    x.XFetchName.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(ctypes.c_char_p)]
    x.XTranslateCoordinates.argtypes = [ctypes.c_void_p, Window, Window, ctypes.c_int, ctypes.c_int,
                                        ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                                        ctypes.POINTER(Window)]
    x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x.XInternAtom.restype = Atom
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSendEvent.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_long, ctypes.POINTER(XEvent)]
    x.XFlush.argtypes = [ctypes.c_void_p]
    return x


def wait_for_window(x, display, title):
    root = x.XDefaultRootWindow(display)

    def find():
        r, p = Window(), Window()
        children = ctypes.POINTER(Window)()
        n = ctypes.c_uint()
        x.XQueryTree(display, root, ctypes.byref(r), ctypes.byref(p), ctypes.byref(children), ctypes.byref(n))
        for i in range(n.value):
            name = ctypes.c_char_p()
            if x.XFetchName(display, children[i], ctypes.byref(name)) and name.value == title:
                return children[i]
        return None

    for _ in range(500):
        w = find()
        if w:
            time.sleep(0.5)  # let the program finish painting before acting on it
            return root, w
        time.sleep(0.02)
    sys.exit("no window titled %r" % title)


def click(x, display, root, w, dx, dy):
    xtst = ctypes.CDLL(ctypes.util.find_library("Xtst") or "libXtst.so.6")
    xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
    xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
    wx, wy, child = ctypes.c_int(), ctypes.c_int(), Window()
    x.XTranslateCoordinates(display, w, root, 0, 0, ctypes.byref(wx), ctypes.byref(wy), ctypes.byref(child))
    xtst.XTestFakeMotionEvent(display, -1, wx.value + dx, wy.value + dy, 0)
    x.XSync(display, 0)
    time.sleep(0.1)
    xtst.XTestFakeButtonEvent(display, 1, 1, 0)
    xtst.XTestFakeButtonEvent(display, 1, 0, 0)
    x.XSync(display, 0)


def close(x, display, w):
    ev = XEvent()
    ev.xclient.type = 33  # ClientMessage
    ev.xclient.window = w
    ev.xclient.message_type = x.XInternAtom(display, b"WM_PROTOCOLS", 0)
    ev.xclient.format = 32
    ev.xclient.l[0] = x.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    x.XSendEvent(display, w, 0, 0, ctypes.byref(ev))
    x.XFlush(display)


def main():
    args = sys.argv[1:]
    if not ((len(args) == 4 and args[0] == "click") or (len(args) == 2 and args[0] == "close")):
        sys.exit(__doc__)
    x = open_x11()
    display = x.XOpenDisplay(None)
    if not display:
        sys.exit("no X display")
    root, w = wait_for_window(x, display, args[1].encode())
    if args[0] == "click":
        click(x, display, root, w, int(args[2]), int(args[3]))
    else:
        close(x, display, w)


main()
