#!/usr/bin/env python3
"""The two X requests the window tests need and xdotool lacks, through Xlib itself.

  xhelper.py close WINDOW   asks a window to close, as a window manager's close box does
  xhelper.py clipboard      prints the CLIPBOARD's text (UTF-8); status 1 when nobody owns it
"""
import ctypes
import sys
import time

x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x.XFlush.argtypes = [ctypes.c_void_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XCreateSimpleWindow.restype = ctypes.c_ulong
x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_int] * 2 + [ctypes.c_uint] * 3 + \
    [ctypes.c_ulong] * 2
x.XConvertSelection.argtypes = [ctypes.c_void_p] + [ctypes.c_ulong] * 4 + [ctypes.c_ulong]
x.XPending.argtypes = [ctypes.c_void_p]
x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
x.XGetWindowProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
                                 ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                 ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
                                 ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
x.XFree.argtypes = [ctypes.c_void_p]

CLIENT_MESSAGE = 33
SELECTION_NOTIFY = 31


class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]


class SelectionNotify(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("requestor", ctypes.c_ulong), ("selection", ctypes.c_ulong),
                ("target", ctypes.c_ulong), ("property", ctypes.c_ulong), ("time", ctypes.c_ulong)]


class Event(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xclient", ClientMessage), ("xselection", SelectionNotify),
                ("pad", ctypes.c_long * 24)]


def close(display, window):
    e = Event()
    e.xclient.type = CLIENT_MESSAGE
    e.xclient.window = window
    e.xclient.message_type = x.XInternAtom(display, b"WM_PROTOCOLS", 0)
    e.xclient.format = 32
    e.xclient.l[0] = x.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    x.XSendEvent(display, window, 0, 0, ctypes.byref(e))
    x.XFlush(display)
    return 0


def clipboard(display):
    window = x.XCreateSimpleWindow(display, x.XDefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0)
    prop = x.XInternAtom(display, b"XHELPER_PASTE", 0)
    x.XConvertSelection(display, x.XInternAtom(display, b"CLIPBOARD", 0),
                        x.XInternAtom(display, b"UTF8_STRING", 0), prop, window, 0)
    x.XFlush(display)
    e = Event()
    deadline = time.monotonic() + 5
    while True:
        if x.XPending(display):
            x.XNextEvent(display, ctypes.byref(e))
            if e.type == SELECTION_NOTIFY:
                break
        elif time.monotonic() > deadline:
            return 1
        else:
            time.sleep(0.02)
    if e.xselection.property == 0:
        return 1
    kind, fmt, count, left, data = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong(), \
        ctypes.c_void_p()
    x.XGetWindowProperty(display, window, prop, 0, 1 << 24, 1, 0, ctypes.byref(kind), ctypes.byref(fmt),
                         ctypes.byref(count), ctypes.byref(left), ctypes.byref(data))
    text = ctypes.string_at(data, count.value) if data.value else b""
    if data.value:
        x.XFree(data)
    sys.stdout.write(text.decode("utf-8"))
    return 0


def main():
    display = x.XOpenDisplay(None)
    if not display:
        print("xhelper: cannot open the display", file=sys.stderr)
        return 2
    if len(sys.argv) == 3 and sys.argv[1] == "close":
        return close(display, int(sys.argv[2]))
    if len(sys.argv) == 2 and sys.argv[1] == "clipboard":
        return clipboard(display)
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
