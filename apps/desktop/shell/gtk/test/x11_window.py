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


class WindowPixels:
    """Reads a window's pixels straight from the X server (a few
    milliseconds, where a screenshot through ImageMagick takes a tenth of a
    second or more), for timing how soon a window shows a given picture."""

    def __init__(self):
        x = ctypes.cdll.LoadLibrary("libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XGetImage.restype = ctypes.c_void_p
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        # A window that is not viewable answers BadMatch: read as no picture,
        # not as the end of this process (Xlib's default handler exits).
        self._on_error = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda _d, _e: 0)
        x.XSetErrorHandler(self._on_error)
        self._x = x
        self._dpy = x.XOpenDisplay(None)

    class _XImage(ctypes.Structure):
        _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                    ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_char)), ("byte_order", ctypes.c_int),
                    ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                    ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
                    ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong),
                    ("obdata", ctypes.c_void_p),
                    ("destroy_image", ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p))]

    def region(self, wid, box):
        """The raw pixels of (x, y, width, height) of the window, or None while it cannot be read."""
        x, y, w, h = box
        ZPIXMAP, ALL_PLANES = 2, 0xFFFFFFFF
        ptr = self._x.XGetImage(self._dpy, int(wid), x, y, w, h, ALL_PLANES, ZPIXMAP)
        self._x.XSync(self._dpy, 0)
        if not ptr:
            return None
        image = ctypes.cast(ptr, ctypes.POINTER(self._XImage)).contents
        data = ctypes.string_at(image.data, image.bytes_per_line * image.height)
        image.destroy_image(ptr)
        return data

    def close(self):
        self._x.XCloseDisplay(self._dpy)
