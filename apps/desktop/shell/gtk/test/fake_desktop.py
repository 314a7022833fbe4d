"""Stand-ins for the desktop's D-Bus services, for the shell's headless test.

FakeTrayHost owns org.kde.StatusNotifierWatcher, accepts registrations and
talks to the registered item (Activate, dbusmenu GetLayout/Event) the way a
panel does. FakeNotificationServer owns org.freedesktop.Notifications,
records Notify calls and emits ActionInvoked/NotificationClosed on request.

Everything runs on the thread that calls pump(): D-Bus calls into these
objects are served while the caller waits in pump() or wait_for().
Run with /usr/bin/python3 (python3-dbus, python3-gi).
"""

import time

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
NOTIFICATIONS = "org.freedesktop.Notifications"


def pump(seconds=0.0):
    """Serves D-Bus traffic for at least `seconds` (at least one pass)."""
    context = GLib.MainContext.default()
    end = time.monotonic() + seconds
    while True:
        while context.iteration(False):
            pass
        if time.monotonic() >= end:
            return
        time.sleep(0.01)


def wait_for(predicate, timeout=10.0, what="condition"):
    """Pumps until predicate() is truthy; returns its value or raises."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        pump()
        value = predicate()
        if value:
            return value
        time.sleep(0.02)
    raise AssertionError(f"timed out after {timeout}s waiting for {what}")


def wait_exit(proc, timeout, what="the program"):
    """Pumps until the process ends; returns its exit status or raises."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        pump()
        if proc.poll() is not None:
            return proc.returncode
        time.sleep(0.02)
    raise AssertionError(f"{what} did not exit within {timeout}s")


class FakeTrayHost(dbus.service.Object):
    def __init__(self, bus):
        self.bus = bus
        self.items = []
        self._name = dbus.service.BusName(WATCHER, bus, do_not_queue=True)
        super().__init__(self._name, "/StatusNotifierWatcher")

    @dbus.service.method(WATCHER, in_signature="s", out_signature="", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        # A service name or an object path; with a path the sender is the item.
        name = service if not service.startswith("/") else sender
        self.items.append(str(name))
        self.StatusNotifierItemRegistered(name)

    @dbus.service.method(WATCHER, in_signature="s", out_signature="")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    def leave(self):
        """Drops off the bus, as a panel that crashed."""
        self.remove_from_connection()
        self.bus.release_name(WATCHER)
        self._name = None

    # -- talking to the registered item, as a panel does --
    def _item(self):
        return self.bus.get_object(self.items[-1], "/StatusNotifierItem")

    def item_property(self, name):
        return self._item().Get(ITEM, name, dbus_interface="org.freedesktop.DBus.Properties")

    def activate(self):
        self._item().Activate(0, 0, dbus_interface=ITEM)

    def _menu(self):
        path = self.item_property("Menu")
        return self.bus.get_object(self.items[-1], path)

    def menu_items(self):
        """[(id, label or "-" for a separator)] of the top level."""
        _revision, layout = self._menu().GetLayout(0, -1, dbus.Array([], signature="s"), dbus_interface=MENU)
        out = []
        for child in layout[2]:
            item_id, props, _children = child
            if props.get("type") == "separator":
                out.append((int(item_id), "-"))
            else:
                out.append((int(item_id), str(props.get("label", ""))))
        return out

    def click(self, label):
        menu = self._menu()
        for item_id, text in self.menu_items():
            if text == label:
                menu.AboutToShow(0, dbus_interface=MENU)
                menu.Event(item_id, "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(0), dbus_interface=MENU)
                return
        raise AssertionError(f"no menu item {label!r}")


class FakeNotificationServer(dbus.service.Object):
    def __init__(self, bus, capabilities):
        self.bus = bus
        self.capabilities = list(capabilities)
        self.notified = []  # dicts of the Notify arguments, with the id given
        self._next = 1
        self._name = dbus.service.BusName(NOTIFICATIONS, bus, do_not_queue=True)
        super().__init__(self._name, "/org/freedesktop/Notifications")

    @dbus.service.method(NOTIFICATIONS, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return dbus.Array(self.capabilities, signature="s")

    @dbus.service.method(NOTIFICATIONS, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("fake", "test", "1", "1.2")

    @dbus.service.method(NOTIFICATIONS, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app_name, replaces_id, icon, summary, body, actions, hints, timeout):
        nid = int(replaces_id) or self._next
        if not replaces_id:
            self._next += 1
        self.notified.append(
            {
                "id": nid,
                "app_name": str(app_name),
                "replaces_id": int(replaces_id),
                "summary": str(summary),
                "body": str(body),
                "actions": [str(a) for a in actions],
                "app_icon": str(icon),
                # The image's width, height and byte count; its pixels would
                # swamp every printed record.
                "image": tuple(int(v) for v in hints["image-data"][:2]) + (len(hints["image-data"][6]),)
                if "image-data" in hints else None,
                "hints": {str(k): str(v) for k, v in hints.items() if k != "image-data"},
            }
        )
        return dbus.UInt32(nid)

    @dbus.service.method(NOTIFICATIONS, in_signature="u", out_signature="")
    def CloseNotification(self, nid):
        self.NotificationClosed(nid, 3)

    @dbus.service.signal(NOTIFICATIONS, signature="us")
    def ActionInvoked(self, nid, action_key):
        pass

    @dbus.service.signal(NOTIFICATIONS, signature="uu")
    def NotificationClosed(self, nid, reason):
        pass
