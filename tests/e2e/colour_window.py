#!/usr/bin/env python3
"""Shows a window of solid colour blocks on an X display until stdin closes.

Usage: colour_window.py X Y WIDTH HEIGHT COLUMNS ROWS RRGGBB...
The blocks fill the window row by row, one colour each. The window's
background is a pixmap, so the server repaints it by itself and the process
needs no event loop. It prints "shown" once the window is mapped.
"""

import ctypes
import ctypes.util
import sys


class XSetWindowAttributes(ctypes.Structure):
    _fields_ = [
        ("background_pixmap", ctypes.c_ulong),
        ("background_pixel", ctypes.c_ulong),
        ("border_pixmap", ctypes.c_ulong),
        ("border_pixel", ctypes.c_ulong),
        ("bit_gravity", ctypes.c_int),
        ("win_gravity", ctypes.c_int),
        ("backing_store", ctypes.c_int),
        ("backing_planes", ctypes.c_ulong),
        ("backing_pixel", ctypes.c_ulong),
        ("save_under", ctypes.c_int),
        ("event_mask", ctypes.c_long),
        ("do_not_propagate_mask", ctypes.c_long),
        ("override_redirect", ctypes.c_int),
        ("colormap", ctypes.c_ulong),
        ("cursor", ctypes.c_ulong),
    ]


CW_BACK_PIXMAP = 1 << 0
CW_OVERRIDE_REDIRECT = 1 << 9


def main():
    x, y, width, height, columns, rows = (int(value) for value in sys.argv[1:7])
    colours = [int(value, 16) for value in sys.argv[7:]]
    if len(colours) != columns * rows:
        sys.exit("one colour per block is needed")
    xlib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XDefaultScreen.argtypes = [ctypes.c_void_p]
    xlib.XRootWindow.restype = ctypes.c_ulong
    xlib.XRootWindow.argtypes = [ctypes.c_void_p, ctypes.c_int]
    xlib.XDefaultDepth.argtypes = [ctypes.c_void_p, ctypes.c_int]
    xlib.XCreateWindow.restype = ctypes.c_ulong
    xlib.XCreateWindow.argtypes = [
        ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint, ctypes.c_uint,
        ctypes.c_int, ctypes.c_uint, ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(XSetWindowAttributes),
    ]
    xlib.XCreatePixmap.restype = ctypes.c_ulong
    xlib.XCreatePixmap.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_uint, ctypes.c_uint, ctypes.c_uint]
    xlib.XCreateGC.restype = ctypes.c_void_p
    xlib.XCreateGC.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_void_p]
    xlib.XSetForeground.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_ulong]
    xlib.XFillRectangle.argtypes = [
        ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
    ]
    xlib.XStoreName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_char_p]
    xlib.XMapRaised.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]

    display = xlib.XOpenDisplay(None)
    if not display:
        sys.exit("cannot open the display")
    screen = xlib.XDefaultScreen(display)
    root = xlib.XRootWindow(display, screen)
    depth = xlib.XDefaultDepth(display, screen)
    pixmap = xlib.XCreatePixmap(display, root, width, height, depth)
    gc = xlib.XCreateGC(display, pixmap, 0, None)
    block_width, block_height = width // columns, height // rows
    for index, colour in enumerate(colours):
        column, row = index % columns, index // columns
        xlib.XSetForeground(display, gc, colour)
        # The last column and row take what the division leaves.
        w = width - column * block_width if column == columns - 1 else block_width
        h = height - row * block_height if row == rows - 1 else block_height
        xlib.XFillRectangle(display, pixmap, gc, column * block_width, row * block_height, w, h)
    attributes = XSetWindowAttributes()
    attributes.background_pixmap = pixmap
    # Placed where asked and above everything, as no window manager would do for us.
    attributes.override_redirect = 1
    window = xlib.XCreateWindow(
        display, root, x, y, width, height, 0, depth, 1, None, CW_BACK_PIXMAP | CW_OVERRIDE_REDIRECT,
        ctypes.byref(attributes),
    )
    xlib.XStoreName(display, window, b"Colour blocks")
    xlib.XMapRaised(display, window)
    xlib.XSync(display, 0)
    print("shown", flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    main()
