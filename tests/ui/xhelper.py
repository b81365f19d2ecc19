#!/usr/bin/env python3
"""The two X requests the window tests need and xdotool lacks, through Xlib itself.

  xhelper.py close WINDOW   asks a window to close, as a window manager's close box does
  xhelper.py clipboard      prints the CLIPBOARD's text (UTF-8); status 1 when nobody owns it
  xhelper.py drop WINDOW URI...
                            drops the URIs on the middle of a window as a file manager does, through
                            the XDND protocol (text/uri-list); status 1 when the window refuses
                            the drop, never asks for the data or never says the drop is finished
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
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]

x.XSetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
x.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                              ctypes.c_int, ctypes.c_char_p, ctypes.c_int]
x.XTranslateCoordinates.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                    ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                                    ctypes.POINTER(ctypes.c_ulong)]
x.XGetGeometry.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong)] + \
    [ctypes.POINTER(ctypes.c_int)] * 2 + [ctypes.POINTER(ctypes.c_uint)] * 4

CLIENT_MESSAGE = 33
SELECTION_NOTIFY = 31
SELECTION_REQUEST = 30


class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]


class SelectionNotify(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("requestor", ctypes.c_ulong), ("selection", ctypes.c_ulong),
                ("target", ctypes.c_ulong), ("property", ctypes.c_ulong), ("time", ctypes.c_ulong)]


class SelectionRequest(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("owner", ctypes.c_ulong), ("requestor", ctypes.c_ulong),
                ("selection", ctypes.c_ulong), ("target", ctypes.c_ulong), ("property", ctypes.c_ulong),
                ("time", ctypes.c_ulong)]


class Event(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xclient", ClientMessage), ("xselection", SelectionNotify),
                ("xselectionrequest", SelectionRequest), ("pad", ctypes.c_long * 24)]


def close(display, window):
    e = Event()
    e.xclient.type = CLIENT_MESSAGE
    e.xclient.window = window
    e.xclient.message_type = x.XInternAtom(display, b"WM_PROTOCOLS", 0)
    e.xclient.format = 32
    e.xclient.l[0] = x.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    x.XSendEvent(display, window, 0, 0, ctypes.byref(e))
    # A flush only hands the request to the socket: a client that ends at once lost it about
    # one time in ten on a loaded machine, and the window never heard the close. The round
    # trip returns once the server has handled the request.
    x.XSync(display, 0)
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


def send_client(display, target, kind, values):
    e = Event()
    e.xclient.type = CLIENT_MESSAGE
    e.xclient.window = target
    e.xclient.message_type = x.XInternAtom(display, kind, 0)
    e.xclient.format = 32
    for i, v in enumerate(values):
        e.xclient.l[i] = v
    x.XSendEvent(display, target, 0, 0, ctypes.byref(e))
    x.XSync(display, 0)  # sent before this client goes on or ends, as with close


def next_event(display, wanted, seconds=10):
    """The next event of one of the wanted types, or None after the given time."""
    e = Event()
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if x.XPending(display):
            x.XNextEvent(display, ctypes.byref(e))
            if e.type in wanted:
                return e
        else:
            time.sleep(0.01)
    return None


def drop(display, target, uris):
    atom = lambda name: x.XInternAtom(display, name, 0)
    root = x.XDefaultRootWindow(display)
    source = x.XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0)
    uri_list = atom(b"text/uri-list")
    data = "".join(u + "\r\n" for u in uris).encode("utf-8")
    x.XSetSelectionOwner(display, atom(b"XdndSelection"), source, 0)
    # The middle of the target, in root coordinates.
    g = [ctypes.c_uint() for _ in range(4)]
    gx, gy, child, groot = ctypes.c_int(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong()
    x.XGetGeometry(display, target, ctypes.byref(groot), ctypes.byref(gx), ctypes.byref(gy), *map(ctypes.byref, g))
    rx, ry = ctypes.c_int(), ctypes.c_int()
    x.XTranslateCoordinates(display, target, root, g[0].value // 2, g[1].value // 2, ctypes.byref(rx),
                            ctypes.byref(ry), ctypes.byref(child))
    send_client(display, target, b"XdndEnter", [source, 5 << 24, uri_list, 0, 0])
    send_client(display, target, b"XdndPosition", [source, 0, (rx.value << 16) | ry.value, 0,
                                                    atom(b"XdndActionCopy")])
    status = next_event(display, [CLIENT_MESSAGE])
    if status is None or status.xclient.message_type != atom(b"XdndStatus") or not status.xclient.l[1] & 1:
        send_client(display, target, b"XdndLeave", [source, 0, 0, 0, 0])
        print("xhelper: the window refused the drop", file=sys.stderr)
        return 1
    send_client(display, target, b"XdndDrop", [source, 0, 0, 0, 0])
    # The target asks for the list; the answer goes into the property it named.
    request = next_event(display, [SELECTION_REQUEST])
    if request is None:
        print("xhelper: the window never asked for the dropped data", file=sys.stderr)
        return 1
    r = request.xselectionrequest
    reply = Event()
    reply.xselection.type = SELECTION_NOTIFY
    reply.xselection.requestor = r.requestor
    reply.xselection.selection = r.selection
    reply.xselection.target = r.target
    reply.xselection.time = r.time
    reply.xselection.property = 0
    if r.target == uri_list:
        x.XChangeProperty(display, r.requestor, r.property, uri_list, 8, 0, data, len(data))
        reply.xselection.property = r.property
    x.XSendEvent(display, r.requestor, 0, 0, ctypes.byref(reply))
    x.XFlush(display)
    # A file manager waits for this before it ends the drag: the window must send it at once,
    # not after converting the files.
    finished = next_event(display, [CLIENT_MESSAGE], 10)
    if finished is None or finished.xclient.message_type != atom(b"XdndFinished"):
        print("xhelper: the window did not finish the drop", file=sys.stderr)
        return 1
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
    if len(sys.argv) >= 4 and sys.argv[1] == "drop":
        return drop(display, int(sys.argv[2]), sys.argv[3:])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
