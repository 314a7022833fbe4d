#!/usr/bin/python3
"""The program as a desktop citizen: its command line without a display or a
session bus, one copy per session (a second start shows the first's window,
--preferences, --quit, the hand-over to a relaunch after an update), the fern
icon and attention state of its tray entry, the icon of its notifications,
a forged "hold" on a plain notification, and the start at login (the entry
the app writes, its start in the tray, with and without a tray host).

  xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- /usr/bin/python3 \\
      desktop_citizen_test.py --app fernhollow --sim platform-sim --version 0.0.4

Prints one line per check and exits non-zero when a scenario fails.
"""

import argparse
import json
import os
import shlex
import subprocess
import sys
import tempfile
import time

import dbus

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from app_harness import SHORT_FEED_PERIOD, App, Simulator, app_environment, check, install_copy, ok, window_processes  # noqa: E402
from fake_desktop import FakeNotificationServer, FakeTrayHost, pump, wait_exit, wait_for  # noqa: E402
from x11_window import map_state, send_wm_delete, wait_map_state, window_id  # noqa: E402

ARGS = None
TRAY_SIZES = [16, 22, 24, 32, 48, 64]
FERN_GREEN = (0x1F, 0x6F, 0x5C)  # the icon's tile


def run(program, args, env, timeout=20):
    return subprocess.run([program] + args, env=env, capture_output=True, text=True, timeout=timeout)


def start(program, args, env, **kwargs):
    return subprocess.Popen([program] + args, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True, **kwargs)


def without_desktop(env):
    return {k: v for k, v in env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS")}


def scenario_command_line(work):
    print("# scenario: the command line without a display or a session bus", flush=True)
    sim = Simulator(ARGS.sim, os.path.join(work, "home-cli"))
    try:
        program = install_copy(ARGS.app, os.path.join(work, "bin-cli"), "fernhollow")
        env = without_desktop(app_environment(sim))
        r = run(program, ["--version"], env)
        check(r.returncode == 0 and r.stdout == f"Fernhollow {ARGS.version}\n" and not r.stderr,
              f'--version prints "Fernhollow {ARGS.version}"', (r.returncode, r.stdout, r.stderr))
        r = run(program, ["--help"], env)
        check(r.returncode == 0 and all(o in r.stdout for o in ("--preferences", "--quit", "--diagnostics")),
              "--help lists the options", (r.returncode, r.stdout))
        r = run(program, ["--diagnostics"], env)
        report = json.loads(r.stdout) if r.returncode == 0 else {}
        check(report.get("appVersion") == ARGS.version and report.get("profile") == "default",
              "--diagnostics prints the report as JSON", (r.returncode, r.stdout[:200], r.stderr))
        secrets = [part for pair in sim.credentials() for part in pair if part]
        check(secrets and not [s for s in secrets if s in r.stdout + r.stderr],
              "the report carries no access key id and no secret")
        r = run(program, ["--frobnicate"], env)
        check(r.returncode == 2 and not r.stdout and "unknown option '--frobnicate'" in r.stderr
              and "Usage:" in r.stderr, "an unknown option prints a usage to stderr and exits 2",
              (r.returncode, r.stdout, r.stderr))
        r = run(program, ["--quit"], app_environment(sim))
        check(r.returncode == 0 and "no running copy" in r.stderr, "--quit with no copy running says so",
              (r.returncode, r.stderr))
    finally:
        sim.stop()


def pixmaps(value):
    return {int(w): (int(w), int(h), bytes(data)) for w, h, data in value}


def argb_at(pixmap, x, y):
    w, _h, data = pixmap
    i = (y * w + x) * 4
    return tuple(data[i:i + 4])


def scenario_one_copy(bus, work):
    print("# scenario: one copy, its fern icon and attention state", flush=True)
    host = FakeTrayHost(bus)
    server = FakeNotificationServer(bus, ["actions", "body"])
    statuses = []
    receiver = bus.add_signal_receiver(lambda s: statuses.append(str(s)), "NewStatus", "org.kde.StatusNotifierItem")
    sim = Simulator(ARGS.sim, os.path.join(work, "home-one"))
    program = install_copy(ARGS.app, os.path.join(work, "bin-one"), "fernhollow")
    env = app_environment(sim, SHORT_FEED_PERIOD)
    app = App(program, env)
    try:
        wait_for(lambda: host.items, 20, "the tray entry's registration")
        icons = pixmaps(host.item_property("IconPixmap"))
        check(sorted(icons) == TRAY_SIZES, "the tray carries the fern at the sizes panels ask for", sorted(icons))
        check(all(len(d) == w * h * 4 for w, h, d in icons.values()), "each pixmap is width × height × 4 bytes")
        # ARGB32 in network byte order: alpha first, then red, green, blue.
        check(argb_at(icons[64], 20, 8) == (0xFF,) + FERN_GREEN, "pixels are ARGB in network byte order",
              argb_at(icons[64], 20, 8))
        check(argb_at(icons[64], 0, 0)[0] == 0, "the corners are transparent")
        check(str(host.item_property("IconName")) == "", "not installed: no themed icon name, the pixmaps show")
        attention = pixmaps(host.item_property("AttentionIconPixmap"))
        check(sorted(attention) == TRAY_SIZES and attention[64] != icons[64], "an attention icon of its own")

        # The demo account has a machine about to stop: the first read of the
        # feed announces it and the tray asks for attention.
        wait_for(lambda: str(host.item_property("Status")) == "NeedsAttention", 30, "the NeedsAttention status")
        # The signal may still be queued behind the property's answer.
        end = time.monotonic() + 5
        while "NeedsAttention" not in statuses and time.monotonic() < end:
            pump(0.1)
        check("NeedsAttention" in statuses, "NeedsAttention while a stopping-soon warning is open (NewStatus sent)")
        # The first read only primes the watcher: a new occurrence (the
        # simulator's clock jumps) is announced by the next read, within the
        # shortened period.
        sim.control("POST", "/_sim/clock", {"advanceSeconds": 300})
        holds = wait_for(lambda: [n for n in server.notified if n["actions"]], 60, "the warning's notification")
        plain = [n for n in server.notified if not n["actions"]]
        n = holds[0]
        check(n["image"] == (64, 64, 64 * 64 * 4) and n["app_icon"] == "fernhollow",
              "notifications carry the fern (image-data) and the icon name", (n["image"], n["app_icon"]))

        def machines_held():
            return {h["machineId"] for h in sim.control("GET", "/_sim/state")["holds"] if h["active"]}

        held_before = machines_held()  # the demo account holds one machine already

        def active_holds():
            return sorted(machines_held() - held_before)

        if plain:
            server.ActionInvoked(dbus.UInt32(plain[0]["id"]), "hold")
            pump(2)
            check(not active_holds(), 'a forged "hold" on a plain notification places no hold', active_holds())
        else:
            print("# no plain notification in this account: forged hold not tried", flush=True)
        server.ActionInvoked(dbus.UInt32(n["id"]), "Hold")
        pump(1)
        check(not active_holds(), "an action key the notification did not offer places no hold", active_holds())
        server.ActionInvoked(dbus.UInt32(n["id"]), "hold")
        wait_for(active_holds, 15, "the hold at the simulator")
        wait_for(lambda: str(host.item_property("Status")) == "Active", 10, "the Active status after the hold")
        check(statuses[-1] == "Active", "the hold clears the attention state (NewStatus Active)", statuses)

        wid = window_id()
        # Three tries, each with the window hidden first; the median counts
        # (the machine running the tests is shared and noisy).
        times = []
        for _ in range(3):
            send_wm_delete(wid)
            wait_map_state(wid, "IsUnMapped")
            began = time.monotonic()
            second = run(program, [], env)
            times.append(time.monotonic() - began)
            check(second.returncode == 0, "a second start exits 0", (second.returncode, second.stderr))
            wait_map_state(wid, "IsViewable")
            ok("the second start shows the first copy's window")
        took = sorted(times)[1]
        check(took < 1.0, f"a second start exits within 1 s (median {took:.2f}s of {len(times)})", times)
        check(len(host.items) == 1, "and no second tray entry appears", host.items)
        r = run(program, ["--preferences"], env)
        check(r.returncode == 0, "a start with --preferences hands it to the running copy and exits 0", r.stderr)

        r = run(program, ["--quit"], env)
        check(r.returncode == 0, "--quit exits 0 once the running copy has gone", r.stderr)
        check(app.wait_exit(1) == 0, "the running copy quit with status 0")
    finally:
        app.stop()
        sim.stop()
        bus.remove_signal_receiver(receiver)
        host.leave()
        server.remove_from_connection()
        bus.release_name("org.freedesktop.Notifications")


def scenario_hand_over(bus, work):
    print("# scenario: a relaunch after an update takes over from the copy that quits", flush=True)
    host = FakeTrayHost(bus)
    sim = Simulator(ARGS.sim, os.path.join(work, "home-relaunch"))
    program = install_copy(ARGS.app, os.path.join(work, "bin-relaunch"), "fernhollow")
    env = app_environment(sim)
    old = App(program, env)
    health_read, health_write = os.pipe()
    new = None
    try:
        wait_for(lambda: host.items, 20, "the old copy's tray entry")
        new = start(program, [], dict(env, FERNHOLLOW_UPDATE_HEALTH_FD=str(health_write)), pass_fds=(health_write,))
        pump(1.5)
        check(new.poll() is None and len(host.items) == 1, "the relaunch waits for the name instead of exiting")
        r = run(program, ["--quit"], env)
        check(r.returncode == 0 and old.wait_exit(1) == 0, "the old copy quits", r.stderr)
        wait_for(lambda: len(host.items) == 2, 20, "the relaunched copy's tray entry")
        ok("the relaunched copy takes over")
        r = run(program, ["--quit"], env)
        check(r.returncode == 0 and wait_exit(new, 5) == 0, "and quits on --quit in turn", r.stderr)
    finally:
        os.close(health_read)
        os.close(health_write)
        old.stop()
        if new and new.poll() is None:
            new.kill()
            new.wait()
        sim.stop()
        host.leave()


def entry_value(path, key):
    with open(path) as f:
        for line in f:
            name, _, value = line.rstrip("\n").partition("=")
            if name == key:
                return value
    return None


def scenario_login_start(bus, work):
    print("# scenario: the start at login: the entry's command line starts in the tray", flush=True)
    host = FakeTrayHost(bus)
    sim = Simulator(ARGS.sim, os.path.join(work, "home-login"))
    program = install_copy(ARGS.app, os.path.join(work, "bin-login"), "fernhollow")
    env = app_environment(sim)
    entry = os.path.join(env["XDG_CONFIG_HOME"], "autostart", "fernhollow.desktop")
    app = App(program, env)
    login = None
    try:
        # The user turns it on in Preferences: Close, the profile list, the
        # region input, then the box.
        wait_for(lambda: host.items, 20, "the tray entry's registration")
        app.wait_line("fleet: listed", 30)
        wid = window_id()
        host.click("Preferences")
        pump(2)
        subprocess.run(["xdotool", "mousemove", "--window", wid, "890", "610"], check=True)
        for key in ["Tab"] * 4 + ["space"]:
            subprocess.run(["xdotool", "key", key], check=True)
            pump(0.1)
        wait_for(lambda: os.path.exists(entry), 10, "the start-at-login entry")
        command = shlex.split(entry_value(entry, "Exec"))
        check(command == [program, "--background"], "the entry starts the program with --background", command)
        r = run(program, ["--quit"], env)
        check(r.returncode == 0 and app.wait_exit(5) == 0, "the copy the user ran quits", r.stderr)

        # At login, under the tray host: the tray entry, no window.
        login = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        wait_for(lambda: len(host.items) == 2, 20, "the login start's tray entry")
        pump(6)  # past the wait for a tray host
        check(not window_processes(login.pid), "started at login with a tray host: the tray entry and no window",
              window_processes(login.pid))
        r = run(program, ["--background"], env)
        pump(1)
        check(r.returncode == 0 and not window_processes(login.pid),
              "a second start with --background exits 0 and shows nothing", (r.returncode, r.stderr))
        r = run(program, [], env)
        check(r.returncode == 0, "a plain second start exits 0", r.stderr)
        wait_map_state(window_id(), "IsViewable", 15)
        ok("and shows the window")
        r = run(program, ["--quit"], env)
        check(r.returncode == 0 and wait_exit(login, 5) == 0, "the login start quits on --quit", r.stderr)

        # At login with no tray host: the window shows all the same.
        host.leave()
        host = None
        login = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        began = time.monotonic()
        wid = window_id(timeout=20)
        wait_map_state(wid, "IsViewable", 15)
        check(time.monotonic() - began < 15, f"with no tray host the window shows, "
              f"{time.monotonic() - began:.1f}s after the login start")
        r = run(program, ["--quit"], env)
        check(r.returncode == 0 and wait_exit(login, 5) == 0, "and it quits on --quit", r.stderr)
    finally:
        app.stop()
        if login is not None and login.poll() is None:
            login.kill()
            login.wait()
        sim.stop()
        if host:
            host.leave()


SCENARIOS = {
    "command-line": lambda bus, work: scenario_command_line(work),
    "one-copy": scenario_one_copy,
    "hand-over": scenario_hand_over,
    "login-start": scenario_login_start,
}


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for name in ("--app", "--sim", "--version"):
        parser.add_argument(name, required=True)
    parser.add_argument("--scenarios", default=",".join(SCENARIOS),
                        help="which scenarios to run, comma-separated: " + ", ".join(SCENARIOS))
    ARGS = parser.parse_args()
    bus = dbus.SessionBus()
    failed = False
    with tempfile.TemporaryDirectory(prefix="fh-citizen-") as work:
        for scenario in (SCENARIOS[name] for name in ARGS.scenarios.split(",")):
            try:
                scenario(bus, work)
            except AssertionError as e:
                print(f"FAIL: {e}", flush=True)
                failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
