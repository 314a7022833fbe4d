"""The window as X11 sees it, for headless tests under Xvfb: find the app's
main window, read its map state, send it the window manager's close request,
and take screenshots. Needs xdotool, x11-utils and imagemagick.
"""

import ctypes
import subprocess

from fake_desktop import wait_for


def window_id(width=900, timeout=10):
    def find():
        # GDK also names its small, never-mapped client leader window after
        # the application; the real window is the big one.
        r = subprocess.run(["xdotool", "search", "--name", "^Fernhollow$"], capture_output=True, text=True)
        for wid in r.stdout.split():
            info = subprocess.run(["xwininfo", "-id", wid], capture_output=True, text=True).stdout
            if f"Width: {width}" in info:
                return wid
        return None

    return wait_for(find, timeout, "the Fernhollow window")


def map_state(wid):
    r = subprocess.run(["xwininfo", "-id", wid], capture_output=True, text=True)
    for line in r.stdout.splitlines():
        if "Map State:" in line:
            return line.split(":", 1)[1].strip()
    return "gone"


def wait_map_state(wid, want, timeout=5.0):
    wait_for(lambda: map_state(wid) == want, timeout, f"map state {want}")


def send_wm_delete(wid):
    """Sends WM_DELETE_WINDOW, as a window manager's close button does."""

    class XClientMessageEvent(ctypes.Structure):
        _fields_ = [
            ("type", ctypes.c_int),
            ("serial", ctypes.c_ulong),
            ("send_event", ctypes.c_int),
            ("display", ctypes.c_void_p),
            ("window", ctypes.c_ulong),
            ("message_type", ctypes.c_ulong),
            ("format", ctypes.c_int),
            ("l", ctypes.c_long * 5),
        ]

    class XEvent(ctypes.Union):
        _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]

    x = ctypes.cdll.LoadLibrary("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x.XOpenDisplay(None)
    ev = XEvent()
    ev.xclient.type = 33  # ClientMessage
    ev.xclient.window = int(wid)
    ev.xclient.message_type = x.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
    ev.xclient.format = 32
    ev.xclient.l[0] = x.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
    ev.xclient.l[1] = 0  # CurrentTime
    x.XSendEvent(dpy, int(wid), 0, 0, ctypes.byref(ev))
    x.XFlush(dpy)
    x.XCloseDisplay(dpy)


def screenshot(wid, path):
    """Saves the window's picture; returns how many colours it has."""
    subprocess.run(["import", "-window", wid, path], check=True)
    colours = int(subprocess.run(["identify", "-format", "%k", path], capture_output=True, text=True).stdout)
    return colours


def click(wid, x, y):
    """A left click at (x, y) inside the window."""
    subprocess.run(["xdotool", "mousemove", "--window", wid, str(x), str(y), "click", "1"], check=True)
