#!/usr/bin/env python3
"""Clicks the left pointer button inside the top-level window with the given title, as a user
does: the X server moves its pointer there and presses and releases the button (XTest), so the
program receives real pointer events.

  python3 tools/x11_click.py TITLE X Y

X and Y are pixels from the top-left corner of the window's client area. Waits for the window to
appear for a bounded number of rounds."""
import ctypes
import ctypes.util
import sys
import time

Window = ctypes.c_ulong


def main():
    title = sys.argv[1].encode()
    dx, dy = int(sys.argv[2]), int(sys.argv[3])
    x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    xtst = ctypes.CDLL(ctypes.util.find_library("Xtst") or "libXtst.so.6")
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
    xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
    xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
    display = x.XOpenDisplay(None)
    if not display:
        sys.exit("no X display")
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
            break
        time.sleep(0.02)
    else:
        sys.exit("no window titled %r" % title)
    time.sleep(0.5)  # let the program finish painting before the click
    wx, wy, child = ctypes.c_int(), ctypes.c_int(), Window()
    x.XTranslateCoordinates(display, w, root, 0, 0, ctypes.byref(wx), ctypes.byref(wy), ctypes.byref(child))
    xtst.XTestFakeMotionEvent(display, -1, wx.value + dx, wy.value + dy, 0)
    x.XSync(display, 0)
    time.sleep(0.1)
    xtst.XTestFakeButtonEvent(display, 1, 1, 0)
    xtst.XTestFakeButtonEvent(display, 1, 0, 0)
    x.XSync(display, 0)


main()
