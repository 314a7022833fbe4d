#!/usr/bin/python3
"""Headless test of the GTK shell through its demo program.

Runs under Xvfb with a D-Bus session of its own:
  xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- \
      /usr/bin/python3 shell_gtk_test.py --demo PATH --out DIR
The desktop's services are played by fake_desktop.py. Prints one line per
check and exits non-zero at the first failure.
"""

import argparse
import json
import os
import signal
import subprocess
import sys
import threading
import time

import dbus

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fake_desktop import FakeNotificationServer, FakeTrayHost, pump, wait_exit, wait_for  # noqa: E402
from x11_window import map_state, send_wm_delete, screenshot, wait_map_state, window_id  # noqa: E402

ARGS = None


def ok(text):
    print(f"ok: {text}", flush=True)


class Demo:
    """The demo program with its output collected as it comes."""

    def __init__(self):
        env = dict(os.environ, SHELL_DEMO_CONTROL="1")
        self.started = time.monotonic()
        self.proc = subprocess.Popen(
            [ARGS.demo], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env
        )
        self.out, self.err = [], []
        for stream, sink in ((self.proc.stdout, self.out), (self.proc.stderr, self.err)):
            threading.Thread(target=self._read, args=(stream, sink), daemon=True).start()

    @staticmethod
    def _read(stream, sink):
        for line in stream:
            sink.append(line.rstrip("\n"))

    def send(self, command):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()

    def lines(self, prefix):
        return [l[len("demo: ") :] for l in self.out if l.startswith("demo: " + prefix)]

    def expect(self, prefix, timeout=15.0, count=1):
        return wait_for(lambda: len(self.lines(prefix)) >= count and self.lines(prefix), timeout, f"demo line {prefix!r}")

    def reports(self):
        return [json.loads(l[len("page report ") :]) for l in self.lines("page report ")]

    def wait_exit(self, timeout):
        return wait_exit(self.proc, timeout, "the demo")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        for line in self.err:
            print(f"# stderr: {line}", flush=True)


def check(condition, text, detail=""):
    if not condition:
        raise AssertionError(f"{text} {detail}")
    ok(text)


# ---- scenarios ---------------------------------------------------------------


def scenario_with_tray_and_actions(bus):
    print("# scenario: tray host and a notification server with actions", flush=True)
    host = FakeTrayHost(bus)
    server = FakeNotificationServer(bus, ["actions", "body", "body-markup"])
    demo = Demo()
    try:
        reports = wait_for(lambda: [r for r in demo.reports() if "checks" in r], 30, "the page's report")
        first = reports[0]
        loaded = demo.expect("load-finished ")[0]
        print(f"# {loaded}", flush=True)
        c = first["checks"]
        check(first["origin"] == "fernhollow://app", "page runs on the app's own origin", first["origin"])
        check(c["echo"] == {"ok": True, "value": True}, "echo round-trips quotes, </script>, U+2028, backslash", c["echo"])
        check(c["add"]["value"] == 42, "positional whole-number arguments", c["add"])
        check(
            c["fail"]["value"] == {"rejected": True, "isError": True, "message": "the demo service failed on purpose"},
            "a failing operation rejects with the error's text",
            c["fail"],
        )
        check(
            c["short name"]["value"]["message"] == 'unknown operation "demo.Session.Echo"',
            "a short name is an unknown operation",
            c["short name"],
        )
        check(c["bad arguments"]["value"]["rejected"], "wrong argument kinds are rejected", c["bad arguments"])
        check(c["clock"]["value"] == "number", "a second service answers", c["clock"])
        check(c["overlap"]["value"] is True, "two slow calls run at the same time", c["overlap"])
        check(c["deep call at the limit"]["value"] is True, "a call nested 64 levels is served", c["deep call at the limit"])
        check(
            c["deep call refused"]["value"] == "malformed bridge request: nested deeper than 64 levels",
            "a call nested 100,000 levels is answered as a bad call",
            c["deep call refused"],
        )
        check(
            str(c["long call refused"]["value"]).startswith("too large:"),
            "a call too long once written as ASCII is answered too large",
            c["long call refused"],
        )
        check(c["served after them"]["value"] is True, "calls behind them are served", c["served after them"])
        check(c["clipboard"]["value"] is True, "setClipboardText resolves", c["clipboard"])
        check(c["eval blocked"]["value"] == "EvalError", "the content security policy blocks eval", c["eval blocked"])
        check(c["fetch elsewhere blocked"]["value"]["rejected"], "fetch to another origin fails", c["fetch elsewhere blocked"])
        check(c["navigation refused"]["value"] == "fernhollow://app", "script navigation away is refused", c["navigation refused"])
        check(any("shell: refused navigation to https://example.invalid" in l for l in demo.err), "the refusal is logged")

        clip = subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True, text=True, timeout=5)
        check(clip.stdout == "fernhollow-clipboard-check", "the clipboard holds the page's text", repr(clip.stdout))

        wait_for(lambda: host.items, 10, "the tray entry's registration")
        check(str(host.item_property("Title")) == "Fernhollow", "tray title")
        check(bool(host.item_property("ItemIsMenu")) is False, "ItemIsMenu is false, so a left click activates")
        labels = [label for _id, label in host.menu_items()]
        check(labels == ["Open Fernhollow", "Preferences", "-", "Quit"], "menu items in order", labels)

        wid = window_id()
        check(map_state(wid) == "IsViewable", "the window is shown at start")
        path = os.path.join(ARGS.out, "shell-demo.png")
        colours = screenshot(wid, path)
        check(colours > 8, f"screenshot {path} is not blank ({colours} colours)")

        send_wm_delete(wid)
        demo.expect("closing hook")
        wait_map_state(wid, "IsUnMapped")
        ok("closing the window hides it")
        check(demo.proc.poll() is None, "the program runs on with the window hidden")

        host.activate()
        demo.expect("tray clicked")
        wait_map_state(wid, "IsViewable")
        ok("Activate (left click) shows the window")

        demo.send("hide")
        wait_map_state(wid, "IsUnMapped")
        host.click("Open Fernhollow")
        wait_map_state(wid, "IsViewable")
        ok('menu "Open Fernhollow" shows the window')

        demo.send("hide")
        wait_map_state(wid, "IsUnMapped")
        host.click("Preferences")
        wait_map_state(wid, "IsViewable")
        wait_for(lambda: any(r.get("event") == "preferences:open" for r in demo.reports()), 5, "preferences:open")
        ok('menu "Preferences" shows the window and the page gets "preferences:open"')

        demo.send("emit demo:ping")
        wait_for(
            lambda: any(r.get("event") == "demo:ping" and r["data"] == {"from": "stdin"} for r in demo.reports()),
            5,
            "demo:ping",
        )
        ok("an event with data reaches the page")

        demo.send("notify i-7#2 m-42")
        demo.expect("notified i-7#2")
        n = server.notified[-1]
        check(n["summary"] == "gpu-box: Stopping soon", "notification title", n)
        check(n["actions"] == ["hold", "Keep Running 1 Hour"], "the category's action becomes a button", n["actions"])
        check(n["app_name"] == "Fernhollow" and n["hints"].get("desktop-entry") == "fernhollow", "sender and desktop entry", n)
        check(
            n["body"] == "Idle for 55 minutes &lt;b&gt;&amp;&lt;/b&gt; about to stop",
            "plain-text body escaped for a markup server",
            n["body"],
        )
        server.ActionInvoked(dbus.UInt32(n["id"] + 100), "hold")  # another program's notification
        server.ActionInvoked(dbus.UInt32(n["id"]), "hold")
        line = demo.expect("notification response")[0]
        check(
            line == 'notification response id=i-7#2 action=hold data={"machineId":"m-42"}',
            "ActionInvoked reaches the callback with the data map (others' ignored)",
            line,
        )
        server.NotificationClosed(dbus.UInt32(n["id"]), dbus.UInt32(2))
        lines = demo.expect("notification response", count=2)
        check(lines[1] == 'notification response id=i-7#2 action=closed data={"machineId":"m-42"}', "NotificationClosed too", lines)

        quit_at = time.monotonic()
        host.click("Quit")
        code = demo.wait_exit(5)
        took = time.monotonic() - quit_at
        check(code == 0, f"menu Quit ends the program with status 0 in {took:.2f}s", demo.err)
        order = demo.lines("should-quit") + demo.lines("shut-down task") + demo.lines("run returned")
        check(
            order
            == [
                "should-quit asked",
                "shut-down task: notifications",
                "shut-down task: first",
                "shut-down task: second",
                "run returned",
            ],
            "hook first, then the shut-down tasks in order, each to completion",
            order,
        )
        check(not [l for l in demo.err if "tray: unavailable" in l], "no tray-unavailable line with a tray host", demo.err)
    finally:
        demo.stop()
        host.leave()
        server.remove_from_connection()
        bus.release_name("org.freedesktop.Notifications")


def scenario_without_tray_host(bus):
    print("# scenario: no tray host, a notification server without actions", flush=True)
    server = FakeNotificationServer(bus, ["body"])
    demo = Demo()
    host = None
    try:
        wait_for(lambda: [r for r in demo.reports() if "checks" in r], 30, "the page's report")
        wid = window_id()
        wait_for(lambda: [l for l in demo.err if "tray: unavailable" in l], 5, "the tray-unavailable line")
        send_wm_delete(wid)
        demo.expect("closing hook")
        pump(0.5)
        check(map_state(wid) == "IsViewable", "without a tray host closing minimises: the window stays reachable")

        demo.send("notify i-1#1 m-1")
        demo.expect("notified i-1#1")
        n = server.notified[-1]
        check(n["actions"] == [], "no buttons when the server lacks the actions capability", n["actions"])
        check("<b>&</b>" in n["body"], "body left as it is for a server without markup", n["body"])

        # The panel starts late: the entry registers, and closing hides again.
        host = FakeTrayHost(bus)
        wait_for(lambda: host.items, 10, "a late registration")
        ok("the entry registers when a tray host appears later")
        pump(0.3)
        send_wm_delete(wid)
        wait_map_state(wid, "IsUnMapped")
        ok("with the tray host there, closing hides")
        # The panel goes away while the window is hidden: it comes back.
        host.leave()
        host = None
        wait_map_state(wid, "IsViewable")
        ok("when the tray host vanishes, a hidden window is shown again (minimised)")
        unavailable = [l for l in demo.err if "tray: unavailable" in l]
        check(len(unavailable) == 2, "one unavailable line per loss of the tray", unavailable)

        demo.proc.send_signal(signal.SIGTERM)
        code = demo.wait_exit(5)
        check(code == 0, "SIGTERM quits with status 0")
        check(
            demo.lines("shut-down task") == ["shut-down task: notifications", "shut-down task: first", "shut-down task: second"],
            "SIGTERM runs the shut-down tasks in order",
            demo.out,
        )
    finally:
        demo.stop()
        if host:
            host.leave()
        server.remove_from_connection()
        bus.release_name("org.freedesktop.Notifications")


def scenario_without_notification_server(bus):
    print("# scenario: no notification server", flush=True)
    demo = Demo()
    try:
        wait_for(lambda: [r for r in demo.reports() if "checks" in r], 30, "the page's report")
        line = wait_for(lambda: [l for l in demo.err if "notifications: unavailable" in l], 5, "the unavailable line")
        check(len(line) == 1, "one log line says notifications are unavailable", line)
        demo.send("quit")
        check(demo.wait_exit(5) == 0, "quit without notifications ends with status 0")
    finally:
        demo.stop()


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--demo", required=True)
    parser.add_argument("--out", required=True)
    ARGS = parser.parse_args()
    os.makedirs(ARGS.out, exist_ok=True)
    bus = dbus.SessionBus()
    failed = False
    for scenario in (scenario_with_tray_and_actions, scenario_without_tray_host, scenario_without_notification_server):
        try:
            scenario(bus)
        except AssertionError as e:
            print(f"FAIL: {e}", flush=True)
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
