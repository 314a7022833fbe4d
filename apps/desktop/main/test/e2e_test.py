#!/usr/bin/python3
"""End-to-end test of the program: the real app under Xvfb with a D-Bus
session of its own, the platform simulator as its backend, a test tray host
and a test notification server (fake_desktop.py).

  xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- /usr/bin/python3 e2e_test.py \
      --app fernhollow-demo --plain-app fernhollow --sim platform-sim \
      --release-key private.pem --release-archive Fernhollow-linux.zip --out DIR

Prints one line per check and exits non-zero when a scenario fails.
--scenarios picks some of them (default: whole-day,dark; the others are
cases of their own in ctest).
Screenshots (light and dark, machines and Preferences) go to DIR.
"""

import argparse
import os
import signal
import subprocess
import sys
import tempfile
import time
import zipfile
from datetime import datetime

import dbus

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from app_harness import (SHORT_FEED_PERIOD, WINDOW_PROGRAM, App, Simulator, app_environment, check, install_copy, ok,  # noqa: E402
                         toolkit_libraries, window_processes, window_program_beside)
from fake_desktop import FakeNotificationServer, FakeTrayHost, pump, wait_for  # noqa: E402
from process_tree import memory_kib, tree  # noqa: E402
from x11_window import click, map_state, screenshot, send_wm_delete, wait_map_state, window_id  # noqa: E402

ARGS = None
DEMO_MACHINES = 10  # the demo account's machines in us-east-2, the default profile's region
# Where the page's controls sit in the 900×620 window.
CLOSE_PREFERENCES = (848, 42)
REFRESH = (472, 42)
SECOND_MACHINE = (80, 158)  # build-runner, the machine about to be stopped
FLAKY_MACHINE = (80, 479)  # m-flaky-08, whose every start fails
SHOW_FULL_MESSAGE = (716, 283)  # its failure note's button in the detail pane
AWAY = (890, 610)  # the status strip's empty right end: the pointer hovers nothing there
# The parts of the window the page draws from what it was answered, as
# (x, y, width, height): the list below the fleet column's header (without
# the overlay scroll bar, which shows and fades with the pointer), the detail
# pane and the status strip.
LIST_AREA = (0, 90, 628, 500)
DETAIL_PANE = (641, 0, 259, 590)
STATUS_STRIP = (0, 596, 900, 24)
FLEET_HEADER = (0, 0, 639, 80)
LIST_ROWS = (0, 90, 628, 380)  # the rows, without the scroll bar
# The window process's grace period in the scenarios that wait it out.
WINDOW_GRACE_MS = 1500


def shot(wid, name):
    path = os.path.join(ARGS.out, name)
    colours = screenshot(wid, path)
    check(colours > 8, f"screenshot {path} is not blank ({colours} colours)")
    return path


def shot_when(wid, name, settled, timeout=10.0):
    """Screenshots until settled(path) holds (the page draws in its own
    time, slower on a busy machine); returns the path of the last one. A
    blank frame (a window mapped before its page has drawn) never counts as
    settled: it can be close enough to a light picture to pass."""
    path = os.path.join(ARGS.out, name)
    end = time.monotonic() + timeout
    while True:
        pump(0.3)
        drawn = screenshot(wid, path) > 8
        if (drawn and settled(path)) or time.monotonic() > end:
            return shot(wid, name)


def shot_until(wid, name, settled, what, timeout=10.0):
    """shot_when, then checks that the last screenshot is settled."""
    path = shot_when(wid, name, settled, timeout)
    check(settled(path), what)
    return path


def differing_pixels(a, b):
    """How many pixels of two screenshots differ (beyond anti-aliasing noise)."""
    r = subprocess.run(["compare", "-metric", "AE", "-fuzz", "8%", a, b, "null:"], capture_output=True, text=True)
    return int(float(r.stderr.split()[0]))


def crop(path, box, name):
    x, y, w, h = box
    out = os.path.join(ARGS.out, name)
    subprocess.run(["convert", path, "-crop", f"{w}x{h}+{x}+{y}", "+repage", out], check=True)
    return out


def moved_down(a, b, box, most):
    """Where the box of screenshot a shows again in b, moved down by up to
    `most` pixels: (pixels differing there, how far it moved)."""
    x, y, w, h = box
    part = crop(a, box, "crop-a.png")
    around = crop(b, (x, y, w, h + most), "crop-b.png")
    r = subprocess.run(["compare", "-metric", "AE", "-fuzz", "8%", "-subimage-search", around, part, "null:"],
                       capture_output=True, text=True)
    differing, _at, where = r.stderr.split()[:3]
    return int(float(differing)), int(where.split(",")[1])


def regions_differing(a, b, boxes):
    """How many pixels of each box differ between two screenshots."""
    return [differing_pixels(crop(a, box, "crop-a.png"), crop(b, box, "crop-b.png")) for box in boxes]


def press(wid, *keys):
    """Keys typed into the window (the pointer over it takes the keyboard under Xvfb)."""
    subprocess.run(["xdotool", "mousemove", "--window", wid, *map(str, AWAY)], check=True)
    for key in keys:
        subprocess.run(["xdotool", "key", key], check=True)
        pump(0.1)


def clipboard():
    r = subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True, text=True, timeout=5)
    return r.stdout if r.returncode == 0 else None


def settle(seconds=1.5):
    """Time for the page to draw what it was just given."""
    pump(seconds)


def rfc3339(text):
    return datetime.fromisoformat(text.replace("Z", "+00:00"))


def no_secret_in_log(sim, app):
    log = "\n".join(line for _t, line in app.log)
    pairs = sim.credentials()
    check(len(pairs) >= 2, "the simulator wrote credentials for its profiles", pairs and len(pairs))
    leaked = [part for pair in pairs for part in pair if part and part in log]
    check(not leaked, "the log carries no access key id and no secret", f"({len(leaked)} found)")


# Set for the app only: one half of an access key is ignored for signing, so
# it stands in for credentials in the environment.
CANARY = {"FERNHOLLOW_SECRET_ACCESS_KEY": "canary-secret-d41d8cd98f00b204"}


def proc_text(pid, name):
    try:
        with open(f"/proc/{pid}/{name}", "rb") as f:
            return f.read()
    except OSError:
        return b""


def open_files(pid):
    try:
        return {os.readlink(f"/proc/{pid}/fd/{fd}") for fd in os.listdir(f"/proc/{pid}/fd")}
    except OSError:
        return set()


def window_boundary_holds(app):
    """What the window process and WebKit's processes below it can reach."""
    below = [p for p in tree(app.proc.pid) if p != app.proc.pid]
    # The window process's own socket variable is in its starting environment
    # (it takes it out before it starts anything).
    carrying = [p for p in below
                if any(v.startswith(b"FERNHOLLOW_") and not v.startswith(b"FERNHOLLOW_WINDOW_FD=")
                       for v in proc_text(p, "environ").split(b"\0"))]
    check(len(below) >= 3 and not carrying,
          f"none of the {len(below)} processes below the app carries its settings or the canary secret", carrying)
    window = window_processes(app.proc.pid)[0]
    socket = os.readlink(f"/proc/{window}/fd/3")
    holders = [p for p in tree(window) if p != window and socket in open_files(p)]
    check(socket.startswith("socket:") and not holders, "no WebKit process holds the window's socket to the app",
          (socket, holders))


def scenario_the_whole_day(bus, work):
    print("# scenario: machines, tray menu, close and reopen, a notification's hold, update on quit", flush=True)
    host = FakeTrayHost(bus)
    server = FakeNotificationServer(bus, ["actions", "body"])
    sim = Simulator(ARGS.sim, os.path.join(work, "home"), release_key=ARGS.release_key,
                    release_archive=ARGS.release_archive)
    app = App(install_copy(ARGS.app, os.path.join(work, "bin")), app_environment(sim, CANARY | SHORT_FEED_PERIOD))
    try:
        app.wait_line("fleet: listed", 30)
        window_boundary_holds(app)
        listed = app.lines("fleet: listed")
        check(listed[0].endswith(f"fleet: listed {DEMO_MACHINES} machines"), "the page's first call lists the demo machines",
              listed)
        print(f"# machines listed {app.when('fleet: listed'):.2f}s after start", flush=True)
        app.wait_line("issues: feed readable", 30)
        check(app.lines("auto-update: watching"), "updates are on in the demo build", app.lines("auto-update"))

        wait_for(lambda: host.items, 10, "the tray entry's registration")
        check(str(host.item_property("Title")) == "Fernhollow", "tray title")
        labels = [label for _id, label in host.menu_items()]
        check(labels == ["Open Fernhollow", "Preferences", "Check for Updates", "-", "Quit"], "menu items in order", labels)

        wid = window_id()
        check(map_state(wid) == "IsViewable", "the window is shown at start")
        settle()
        machines = shot(wid, "machines-light.png")

        host.click("Preferences")
        preferences = shot_when(wid, "preferences-light.png", lambda p: differing_pixels(machines, p) > 20000)
        settle()  # the report fills in after the view opens
        preferences = shot(wid, "preferences-light.png")
        changed = differing_pixels(machines, preferences)
        check(changed > 20000, f'"Preferences" opens the Preferences view ({changed} pixels changed)')

        send_wm_delete(wid)
        wait_map_state(wid, "IsUnMapped")
        check(app.proc.poll() is None, "closing the window hides it and the app runs on")
        host.click("Open Fernhollow")
        wait_map_state(wid, "IsViewable")
        shot_until(wid, "reopened-light.png", lambda p: differing_pixels(p, preferences) < 2000,
                   '"Open Fernhollow" brings back the same page in the same state')
        host.activate()
        pump(0.5)
        check(map_state(wid) == "IsViewable", "a left click on a shown window keeps it shown")
        click(wid, *CLOSE_PREFERENCES)
        shot_until(wid, "machines-again-light.png", lambda p: differing_pixels(p, machines) < 2000,
                   "Close returns to the machines")

        # A new occurrence of the stopping-soon warning: the simulator's clock
        # jumps, and the watcher's next read (within its shortened period) announces it.
        sim.control("POST", "/_sim/clock", {"advanceSeconds": 300})
        host.click("Check for Updates")
        app.wait_line("auto-update: 0.0.5 is staged", 60)
        ok('"Check for Updates" downloads, verifies and stages 0.0.5')
        # The page reads the pending update on its next poll; Refresh reads now.
        click(wid, *REFRESH)
        settle()
        click(wid, *SECOND_MACHINE)
        shot_until(wid, "update-and-warning-light.png", lambda p: differing_pixels(p, machines) > 20000,
                   "the machine's detail opens beside the list, the strip offering the update")

        holds = lambda: [n for n in server.notified if n["actions"]]  # noqa: E731
        wait_for(holds, 60, "a notification with an action")
        n = holds()[0]
        check(n["actions"] == ["hold", "Keep Running 1 Hour"], 'the warning carries "Keep Running 1 Hour"', n)
        check(n["app_name"] == "Fernhollow", "the sender is Fernhollow", n)
        print(f"# announced: {n['summary']!r} / {n['body']!r}", flush=True)
        server.ActionInvoked(dbus.UInt32(n["id"]), "hold")

        def placed_hold():
            for h in sim.control("GET", "/_sim/state")["holds"]:
                if h["active"] and h["machineId"] == "m-build-02":
                    return h
            return None

        hold = wait_for(placed_hold, 15, "the hold at the simulator")
        minutes = (rfc3339(hold["until"]) - rfc3339(hold["placedAt"])).total_seconds() / 60
        check(round(minutes) == 60, f"the button places a 60-minute hold on {hold['machineId']}", hold)

        no_secret_in_log(sim, app)

        quit_at = time.monotonic()
        host.click("Quit")
        code = app.wait_exit(5)
        took = time.monotonic() - quit_at
        check(code == 0, f'"Quit" ends the app with status 0 in {took:.2f}s', app.lines("")[-5:])
        check(app.lines("auto-update: applying the staged update on quit"), "the quit applies the staged update")

        # The updater starts the new version, which inherits this log.
        first_items = len(host.items)
        app.wait_line("running 0.0.5", 30)
        ok("the new version starts after the quit")
        app.wait_line("and started the new version", 30)
        ok("its window program said hello, so the swap keeps it")
        wait_for(lambda: len(host.items) > first_items, 20, "the new version's tray entry")
        new_pid = int(host.items[-1].split("-")[-2]) if host.items[-1].startswith("org.kde.") else None
        host.click("Quit")
        if new_pid:
            wait_for(lambda: not os.path.exists(f"/proc/{new_pid}"), 5, "the new version's exit")
            ok("the new version quits too")
        no_secret_in_log(sim, app)
    finally:
        app.stop()
        sim.stop()
        host.leave()
        server.remove_from_connection()
        bus.release_name("org.freedesktop.Notifications")


def tray_pid(item):
    """The process id in a tray item's bus name (org.kde.StatusNotifierItem-PID-N), or None."""
    return int(item.split("-")[-2]) if item.startswith("org.kde.") else None


FAILS_AT_ONCE = "#!/bin/sh\nexit 1\n"
# As a window program that needs a newer library than the system has.
MISSING_LIBRARY = "#!/bin/sh\nexit 127\n"
# A window program of another protocol version: its hello, then it waits.
OTHER_PROTOCOL = "#!/bin/sh\nprintf '{\"type\":\"hello\",\"version\":2}\\n' >&3\nexec sleep 30\n"

# Signed releases of 0.0.5 that must be rolled back: (name, program, window
# program, what the new version logs before it ends, or None). A program of
# None is the real 0.0.5 from the release archive.
BAD_RELEASES = [
    ("its program exits at once", FAILS_AT_ONCE, FAILS_AT_ONCE, None),
    ("its window program cannot start (exit status 127)", None, MISSING_LIBRARY,
     "it ended before its hello (exit status 127)"),
    ("its window program speaks another protocol", None, OTHER_PROTOCOL,
     "the window program speaks window protocol 2, this program 1"),
]


def bad_release(path, program, window):
    """A release archive of 0.0.5 with the given program and window program
    (program None: the real one of --release-archive)."""
    if program is None:
        with zipfile.ZipFile(ARGS.release_archive) as real:
            program = real.read("fernhollow")
    with zipfile.ZipFile(path, "w") as archive:
        archive.writestr("VERSION", "0.0.5\n")
        for name, content in (("fernhollow", program), (WINDOW_PROGRAM, window)):
            entry = zipfile.ZipInfo(name)
            entry.external_attr = 0o100755 << 16
            archive.writestr(entry, content)
    return path


def read_bytes(path):
    """The bytes of a file, or None when there is none."""
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def alive(pid):
    """Whether process pid runs (a zombie does not)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


def scenario_update_that_does_not_start(bus, work):
    for number, (name, program, window, why) in enumerate(BAD_RELEASES):
        print(f"# scenario: a signed release that does not start is rolled back: {name}", flush=True)
        rolled_back(bus, os.path.join(work, f"rollback-{number}"), bad_release(
            os.path.join(work, f"bad-{number}.zip"), program, window), why)


def rolled_back(bus, work, release, why):
    host = FakeTrayHost(bus)
    sim = Simulator(ARGS.sim, os.path.join(work, "home"), release_key=ARGS.release_key, release_archive=release)
    installed = install_copy(ARGS.app, os.path.join(work, "bin"))
    app = App(installed, app_environment(sim))
    try:
        wait_for(lambda: host.items, 30, "the tray entry's registration")
        host.click("Check for Updates")
        app.wait_line("auto-update: 0.0.5 is staged", 60)
        first_items = len(host.items)
        host.click("Quit")
        check(app.wait_exit(5) == 0, '"Quit" with the broken update staged ends the app with status 0')
        quit_at = time.monotonic()

        app.wait_line("auto-update: the update to version 0.0.5 was rolled back", 25)
        took = time.monotonic() - quit_at
        if why:
            # The new version ends once its window program has failed, rather
            # than wait out the 20 s limit.
            check(app.lines(f"auto-update: the window program of this version cannot be used ({why})"),
                  "the new version says why its window program cannot be used", app.lines("auto-update"))
            check(took < 10, f"the previous version is back and says so {took:.2f}s after the quit")
        else:
            check(took < 20, f"the previous version is back and says so {took:.2f}s after the quit (limit 20 s)")
        # The swap logs it once the previous version has started.
        app.wait_line("auto-update: version 0.0.5 did not come up (it exited with status 1); "
                      "put the previous version back", 10)
        ok("the swap logs the rollback and why")
        app.wait_line("running 0.0.4", 20, count=2)
        ok("the version that comes back is 0.0.4")
        with open(installed, "rb") as now, open(ARGS.app, "rb") as before:
            check(now.read() == before.read(), "the installed program is the previous one again")
        # The window program too: the build's own, or none as before.
        window_before = window_program_beside(ARGS.app)
        window_now = read_bytes(os.path.join(os.path.dirname(installed), WINDOW_PROGRAM))
        check(window_now == (read_bytes(window_before) if window_before else None),
              "the window program beside it is the previous one again")
        # The new version may have shown a tray entry before it ended.
        wait_for(lambda: len(host.items) > first_items and alive(tray_pid(host.items[-1])), 20,
                 "the previous version's tray entry")
        labels = [label for _id, label in host.menu_items()]
        check(labels == ["Open Fernhollow", "Preferences", "Check for Updates", "-", "Quit"],
              "the tray menu is there again", labels)
        host.click("Check for Updates")
        pump(3)
        check(len(app.lines("auto-update: 0.0.5 is staged")) == 1, "the rolled-back version is not offered again",
              app.lines("auto-update"))
        back_pid = tray_pid(host.items[-1])
        host.click("Quit")
        if back_pid:
            wait_for(lambda: not os.path.exists(f"/proc/{back_pid}"), 5, "the previous version's exit")
        no_secret_in_log(sim, app)
    finally:
        app.stop()
        # The runs the updater started are not the harness's children.
        for item in host.items:
            pid = tray_pid(item)
            if pid and pid != app.proc.pid and os.path.exists(f"/proc/{pid}"):
                os.kill(pid, 9)
        sim.stop()
        host.leave()


def scenario_quit_by_signal(bus, work):
    # (what, the signal, the release, whether it comes up)
    rows = [("a terminal that went away, a release that comes up", signal.SIGHUP, ARGS.release_archive, True),
            ("a logout, a release whose window program cannot start", signal.SIGTERM, bad_release(
                os.path.join(work, "signal-bad.zip"), None, MISSING_LIBRARY), False)]
    for number, (name, sent, release, comes_up) in enumerate(rows):
        print(f"# scenario: a quit by signal applies a staged update without reopening; the next start checks it: "
              f"{name}", flush=True)
        quit_by_signal(bus, os.path.join(work, f"signal-{number}"), sent, release, comes_up)


def quit_by_signal(bus, work, sent, release, comes_up):
    host = FakeTrayHost(bus)
    sim = Simulator(ARGS.sim, os.path.join(work, "home"), release_key=ARGS.release_key, release_archive=release)
    installed = install_copy(ARGS.app, os.path.join(work, "bin"))
    folder = os.path.dirname(installed)
    name = os.path.basename(installed)
    app = App(installed, app_environment(sim))
    again = None
    try:
        wait_for(lambda: host.items, 30, "the tray entry's registration")
        host.click("Check for Updates")
        app.wait_line("auto-update: 0.0.5 is staged", 60)
        app.proc.send_signal(sent)
        check(app.wait_exit(5) == 0, f"{signal.Signals(sent).name} with the update staged ends the app with status 0")
        app.wait_line("version 0.0.5 is checked when it next starts", 20)
        ok("the swap puts the new version in place")
        pump(3)
        check(not app.lines("running 0.0.5") and not tray_pids_alive(host),
              "nothing is started into the closing session", app.lines("auto-update"))
        with zipfile.ZipFile(release) as archive:
            check(read_bytes(installed) == archive.read("fernhollow"), "the installed program is 0.0.5")
        check(sorted(os.listdir(folder)) == sorted([f".{name}.previous", f".{name}.unconfirmed", name,
                                                    f".{WINDOW_PROGRAM}.previous", WINDOW_PROGRAM]),
              "the previous pair is kept beside it until a start has checked it", sorted(os.listdir(folder)))

        items = len(host.items)
        again = App(installed, app_environment(sim))
        again.wait_line("auto-update: version 0.0.5 was put in place at the last quit; checking that it comes up", 20)
        if comes_up:
            again.wait_line("auto-update: version 0.0.5 came up; removed the previous version", 30)
            again.wait_line("running 0.0.5", 20)
            ok("the next start runs 0.0.5, checked, and keeps it")
        else:
            again.wait_line("auto-update: version 0.0.5 did not come up (it exited with status 1); "
                            "put the previous version back", 30)
            again.wait_line("running 0.0.4", 20)
            check(read_bytes(installed) == read_bytes(ARGS.app), "the next start puts the previous version back")
            window_before = window_program_beside(ARGS.app)
            window_now = read_bytes(os.path.join(folder, WINDOW_PROGRAM))
            check(window_now == (read_bytes(window_before) if window_before else None),
                  "the window program beside it is the previous one again",
                  sorted(os.listdir(folder)))
        check(sorted(os.listdir(folder)) == sorted([name, WINDOW_PROGRAM]), "only the pair is left",
              sorted(os.listdir(folder)))
        wait_for(lambda: len(host.items) > items and alive(tray_pid(host.items[-1])), 20, "the running version's tray")
        running = tray_pid(host.items[-1])
        host.click("Quit")
        wait_for(lambda: not alive(running), 10, "its exit")
        ok("it quits")
    finally:
        app.stop()
        if again:
            again.stop()
        for item in host.items:
            pid = tray_pid(item)
            if pid and alive(pid):
                os.kill(pid, 9)
        sim.stop()
        host.leave()


def tray_pids_alive(host):
    return [pid for pid in (tray_pid(item) for item in host.items) if pid and alive(pid)]


def scenario_relaunch_without_session(bus, work):
    print("# scenario: a copy relaunched after an update into a session that has ended (no display, no session "
          "bus) ends at once with status 1", flush=True)
    home = os.path.join(work, "home-gone")
    os.makedirs(home, exist_ok=True)
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS") and not k.startswith("FERNHOLLOW_")}
    env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"), XDG_CACHE_HOME=os.path.join(home, ".cache"),
               XDG_RUNTIME_DIR=os.path.join(home, "run"), FERNHOLLOW_UPDATE_HEALTH_FD="3")
    health, report = os.pipe()
    started = time.monotonic()
    proc = subprocess.Popen([install_copy(ARGS.app, os.path.join(work, "bin-gone"))], env=env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                            pass_fds=(3,), preexec_fn=lambda: os.dup2(report, 3))
    os.close(report)
    try:
        code = proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()
        code = None
    took = time.monotonic() - started
    log = proc.stderr.read()
    check(code == 1, f"it ends with status 1 after {took:.2f}s", log)
    check(os.read(health, 16) == b"", "without reporting up, so the swap puts the previous version back")
    os.close(health)


def scenario_dark_without_updates(bus, work):
    print("# scenario: dark theme, a build without updates", flush=True)
    host = FakeTrayHost(bus)
    sim = Simulator(ARGS.sim, os.path.join(work, "home-dark"))
    app = App(install_copy(ARGS.plain_app, os.path.join(work, "bin-dark"), "fernhollow"),
              app_environment(sim, {"GTK_THEME": "Adwaita:dark"}))
    try:
        app.wait_line("fleet: listed", 30)
        wait_for(lambda: host.items, 10, "the tray entry's registration")
        labels = [label for _id, label in host.menu_items()]
        check(labels == ["Open Fernhollow", "Preferences", "-", "Quit"], "without updates the menu has no update item", labels)
        check(app.lines("auto-update:") and app.lines("disabled"), "the log says why updates are off", app.lines("auto-update"))
        wid = window_id()
        settle()
        machines = shot(wid, "machines-dark.png")
        send_wm_delete(wid)
        wait_map_state(wid, "IsUnMapped")
        host.click("Preferences")
        wait_map_state(wid, "IsViewable")
        shot_until(wid, "preferences-dark.png", lambda p: differing_pixels(machines, p) > 20000,
                   '"Preferences" on a hidden window shows it with Preferences open')
        app.proc.send_signal(15)
        check(app.wait_exit(5) == 0, "SIGTERM quits with status 0")
        no_secret_in_log(sim, app)
    finally:
        app.stop()
        sim.stop()
        host.leave()


def scenario_machine_list_never_answers(bus, work):
    print("# scenario: a machine service that never answers, then recovers", flush=True)
    host = FakeTrayHost(bus)
    sim = Simulator(ARGS.sim, os.path.join(work, "home-blackhole"))
    sim.control("POST", "/_sim/faults", {"kind": "blackhole", "service": "marlet", "resource": "Machine",
                                         "operation": "List"})
    # Short call limits (the shipped ones are 10 s, 30 s and 60 s): the list
    # hangs for 12 s, long enough to use the window meanwhile on a busy machine.
    app = App(install_copy(ARGS.plain_app, os.path.join(work, "bin-blackhole"), "fernhollow"),
              app_environment(sim, {"FERNHOLLOW_TEST_CALL_LIMITS": "connect=2s,stall=12s,total=16s"}))
    try:
        wait_for(lambda: host.items, 20, "the tray entry's registration")
        wait_for(lambda: any(r.get("fault") == "blackhole" for r in sim.control("GET", "/_sim/requests")), 20,
                 "the held Machine List")
        held_at = time.monotonic()
        app.wait_line("issues: feed readable", 20)
        check(not app.lines("fleet: list"), "the feed reads while the machine list hangs")
        wid = window_id()
        settle(0.5)
        before = shot(wid, "blackhole-list-light.png")
        host.click("Preferences")
        opened = shot_when(wid, "blackhole-preferences-light.png", lambda p: differing_pixels(before, p) > 20000, 10)
        took = time.monotonic() - held_at
        check(differing_pixels(before, opened) > 20000 and not app.lines("fleet: list"),
              f"Preferences and its report open while the list hangs ({took:.1f}s into the hold)")
        failed = app.wait_line("fleet: list failed", 30)[0]
        waited = time.monotonic() - held_at
        check("no response within 12 s" in failed, f"the limit ends the hung list after {waited:.1f}s and is logged", failed)
        check(app.proc.poll() is None, "the app runs on")

        sim.control("DELETE", "/_sim/faults")
        cleared = time.monotonic()
        listed = app.wait_line("fleet: listed", 60)[0]
        check(listed.endswith(f"fleet: listed {DEMO_MACHINES} machines"),
              f"the next poll lists the machines, {time.monotonic() - cleared:.1f}s after the fault was cleared", listed)
        app.proc.send_signal(15)
        check(app.wait_exit(5) == 0, "SIGTERM quits with status 0")
    finally:
        app.stop()
        sim.stop()
        host.leave()


def window_process_of(app):
    """The app's one window process (waits for it)."""
    found = wait_for(lambda: window_processes(app.proc.pid), 15, "the window process")
    check(len(found) == 1, "the app runs one window process", found)
    return found[0]


def wait_window_process_gone(app, pid, timeout):
    wait_for(lambda: pid not in window_processes(app.proc.pid), timeout, f"the end of window process {pid}")


def scenario_window_ends_after_grace(bus, work):
    print("# scenario: the hidden window's process ends after the grace period; reopening shows the same view",
          flush=True)
    host = FakeTrayHost(bus)
    sim = Simulator(ARGS.sim, os.path.join(work, "home-grace"))
    app = App(install_copy(ARGS.plain_app, os.path.join(work, "bin-grace"), "fernhollow"),
              app_environment(sim, {"FERNHOLLOW_TEST_WINDOW_GRACE_MS": str(WINDOW_GRACE_MS)}))
    grace = WINDOW_GRACE_MS / 1000
    try:
        app.wait_line("fleet: listed", 30)
        wait_for(lambda: host.items, 10, "the tray entry's registration")
        check(toolkit_libraries(app.proc.pid) == [], "the main process maps no GTK, WebKit or JavaScriptCore",
              toolkit_libraries(app.proc.pid))
        first = window_process_of(app)
        check(toolkit_libraries(first), "the window process maps them")
        wid = window_id()
        settle()
        machines = shot(wid, "grace-machines-light.png")
        click(wid, *SECOND_MACHINE)
        selected = shot_when(wid, "grace-selected-light.png", lambda p: differing_pixels(machines, p) > 20000)
        settle()
        selected = shot(wid, "grace-selected-light.png")

        send_wm_delete(wid)
        wait_map_state(wid, "IsUnMapped")
        pump(grace / 3)
        check(window_processes(app.proc.pid) == [first], "within the grace period the hidden window's process lives")
        wait_window_process_gone(app, first, grace + 10)
        check(app.proc.poll() is None and not app.lines("ended unexpectedly"),
              "after the grace period the window process has ended, asked, and the app runs on")
        host.click("Open Fernhollow")
        second = window_process_of(app)
        check(second != first, "reopening starts a new window process")
        wid = window_id()
        wait_map_state(wid, "IsViewable")
        shot_until(wid, "grace-reopened-selected-light.png", lambda p: differing_pixels(p, selected) < 2000,
                   "the new window shows the same machine selected")

        host.click("Preferences")
        preferences = shot_when(wid, "grace-preferences-light.png", lambda p: differing_pixels(p, selected) > 20000)
        settle()
        preferences = shot(wid, "grace-preferences-light.png")
        send_wm_delete(wid)
        wait_map_state(wid, "IsUnMapped")
        wait_window_process_gone(app, second, grace + 10)
        host.click("Open Fernhollow")
        window_process_of(app)
        wid = window_id()
        shot_until(wid, "grace-reopened-preferences-light.png", lambda p: differing_pixels(p, preferences) < 2000,
                   "the new window shows Preferences as it was left")

        click(wid, *CLOSE_PREFERENCES)
        shot_when(wid, "grace-machines-again-light.png", lambda p: differing_pixels(p, preferences) > 20000)
        send_wm_delete(wid)
        wait_map_state(wid, "IsUnMapped")
        wait_window_process_gone(app, window_process_of(app), grace + 10)
        host.click("Preferences")
        window_process_of(app)
        wid = window_id()
        shot_until(wid, "grace-tray-preferences-light.png", lambda p: differing_pixels(p, preferences) < 2000,
                   '"Preferences" from the tray after the window process ended opens Preferences')

        last = window_process_of(app)
        app.proc.send_signal(15)
        check(app.wait_exit(5) == 0, "SIGTERM quits with status 0")
        wait_for(lambda: not os.path.exists(f"/proc/{last}") or open(f"/proc/{last}/stat").read().rsplit(")", 1)[1].split()[0] == "Z",
                 5, "the window process's end")
        ok("the quit ends the window process too")
        check(not app.lines("ended unexpectedly"), "no window process ended unexpectedly", app.lines("window process"))
    finally:
        app.stop()
        sim.stop()
        host.leave()


def scenario_window_process_killed(bus, work):
    print("# scenario: the window process is killed while shown; the tray, notifications and holds carry on",
          flush=True)
    host = FakeTrayHost(bus)
    server = FakeNotificationServer(bus, ["actions", "body"])
    sim = Simulator(ARGS.sim, os.path.join(work, "home-killed"))
    app = App(install_copy(ARGS.plain_app, os.path.join(work, "bin-killed"), "fernhollow"),
              app_environment(sim, SHORT_FEED_PERIOD))
    try:
        app.wait_line("fleet: listed", 30)
        wait_for(lambda: host.items, 10, "the tray entry's registration")
        wid = window_id()
        settle()
        machines = shot(wid, "killed-machines-light.png")
        first = window_process_of(app)
        os.kill(first, signal.SIGKILL)
        line = app.wait_line("ended unexpectedly", 10)[0]
        check(f"window process {first} ended unexpectedly (killed by signal 9)" in line,
              "the window process's end is logged with its cause", line)
        wait_window_process_gone(app, first, 5)
        pump(1)
        check(app.proc.poll() is None, "the app runs on")
        labels = [label for _id, label in host.menu_items()]
        check(labels == ["Open Fernhollow", "Preferences", "-", "Quit"], "the tray menu still answers", labels)

        # The stopping-soon warning still arrives, and its button still holds.
        sim.control("POST", "/_sim/clock", {"advanceSeconds": 300})
        holds = lambda: [n for n in server.notified if n["actions"]]  # noqa: E731
        n = wait_for(holds, 60, "a notification with an action")[0]
        server.ActionInvoked(dbus.UInt32(n["id"]), "hold")

        def placed_hold():
            return [h for h in sim.control("GET", "/_sim/state")["holds"] if h["active"]]

        wait_for(placed_hold, 15, "the hold at the simulator")
        ok("a notification's hold still works without a window process")

        host.click("Open Fernhollow")
        second = window_process_of(app)
        check(second != first, '"Open Fernhollow" starts a new window process')
        wid = window_id()
        wait_map_state(wid, "IsViewable")
        shot_until(wid, "killed-reopened-light.png", lambda p: differing_pixels(p, machines) < 20000,
                   "the page shows the machines again")
        check(len(app.lines("ended unexpectedly")) == 1, "the crash is logged once", app.lines("window process"))
        app.proc.send_signal(15)
        check(app.wait_exit(5) == 0, "SIGTERM quits with status 0")
    finally:
        app.stop()
        sim.stop()
        host.leave()
        server.remove_from_connection()
        bus.release_name("org.freedesktop.Notifications")


def scenario_window_without_tray(bus, work):
    print("# scenario: without a tray host the window process is never ended", flush=True)
    sim = Simulator(ARGS.sim, os.path.join(work, "home-trayless"))
    app = App(install_copy(ARGS.plain_app, os.path.join(work, "bin-trayless"), "fernhollow"),
              app_environment(sim, {"FERNHOLLOW_TEST_WINDOW_GRACE_MS": "200"}))
    try:
        app.wait_line("fleet: listed", 30)
        app.wait_line("tray: unavailable", 10)
        first = window_process_of(app)
        wid = window_id()
        send_wm_delete(wid)
        pump(0.5)
        check(map_state(wid) == "IsViewable", "closing minimises: the window stays reachable")
        pump(2.0)  # ten grace periods
        check(window_processes(app.proc.pid) == [first], "the same one window process runs on")
        app.proc.send_signal(15)
        check(app.wait_exit(5) == 0, "SIGTERM quits with status 0")
    finally:
        app.stop()
        sim.stop()


def scenario_window_reopens_as_left(bus, work):
    print("# scenario: after the grace period, the new page's first frame is the window as it was closed", flush=True)
    host = FakeTrayHost(bus)
    sim = Simulator(ARGS.sim, os.path.join(work, "home-kept"))
    app = App(install_copy(ARGS.plain_app, os.path.join(work, "bin-kept"), "fernhollow"),
              app_environment(sim, {"FERNHOLLOW_TEST_WINDOW_GRACE_MS": str(WINDOW_GRACE_MS)}))
    grace = WINDOW_GRACE_MS / 1000
    kept = (LIST_AREA, DETAIL_PANE, STATUS_STRIP)

    def close_and_wait_past_grace(wid):
        process = window_process_of(app)
        send_wm_delete(wid)
        wait_map_state(wid, "IsUnMapped")
        wait_window_process_gone(app, process, grace + 10)

    def reopen_before_the_read(name):
        """Reopens from the tray; screenshots until the kept regions match the
        closed window; returns the screenshot and whether the machine read had
        answered by then."""
        answered = len(app.lines("fleet: list"))
        host.click("Open Fernhollow")
        window_process_of(app)
        wid = window_id()
        wait_map_state(wid, "IsViewable")
        path = shot_when(wid, name, lambda p: max(regions_differing(p, closed, kept)) < 100, 12)
        return wid, path, len(app.lines("fleet: list")) > answered

    try:
        app.wait_line("fleet: listed", 30)
        wait_for(lambda: host.items, 10, "the tray entry's registration")
        wid = window_id()
        settle()
        click(wid, *FLAKY_MACHINE)
        settle(1)
        click(wid, *SHOW_FULL_MESSAGE)
        subprocess.run(["xdotool", "mousemove", "--window", wid, *map(str, AWAY)], check=True)
        settle()
        closed = shot(wid, "kept-closed-light.png")

        # The service is slow: the new page draws before its first read
        # answers (held long enough for a busy machine's screenshots).
        close_and_wait_past_grace(wid)
        sim.control("POST", "/_sim/faults", {"kind": "latency", "latencyMs": 15000, "service": "marlet",
                                             "resource": "Machine", "operation": "List"})
        wid, first, read = reopen_before_the_read("kept-reopened-first-frame-light.png")
        differing = regions_differing(first, closed, kept)
        check(not read and max(differing) < 100,
              "before the machine read answers, the new page shows the same list, selected machine with its open "
              f"failure note, and status strip as the window closed (pixels differing: {differing})")
        app.wait_line("fleet: listed", 25, count=2)
        ok("then the held machine read answers")

        # The machine read fails: the last list stays, the failure shows.
        close_and_wait_past_grace(wid)
        sim.control("DELETE", "/_sim/faults")
        sim.control("POST", "/_sim/faults", {"kind": "server-error", "status": 503, "service": "marlet",
                                             "resource": "Machine", "operation": "List"})
        failures = len(app.lines("fleet: list failed"))
        wid, _first, _read = reopen_before_the_read("kept-reopened-failing-first-frame-light.png")
        app.wait_line("fleet: list failed", 15, count=failures + 1)
        failed = shot_when(wid, "kept-reopened-failed-light.png",
                           lambda p: differing_pixels(crop(p, FLEET_HEADER, "crop-a.png"),
                                                      crop(closed, FLEET_HEADER, "crop-b.png")) > 200)
        # The failure's text takes more lines in the header than the count
        # did, which moves the list down.
        rows, moved = moved_down(closed, failed, LIST_ROWS, 120)
        differing = regions_differing(failed, closed, (DETAIL_PANE, STATUS_STRIP))
        check(rows < 100 and max(differing) < 100 and moved > 0,
              "a failed first read keeps the last list, the pane and the strip, and the header shows the failure "
              f"(pixels differing: list {rows}, moved down {moved} px; pane and strip {differing})")
        sim.control("DELETE", "/_sim/faults")
        app.proc.send_signal(15)
        check(app.wait_exit(5) == 0, "SIGTERM quits with status 0")
        check(not app.lines("ended unexpectedly"), "no window process ended unexpectedly", app.lines("window process"))
    finally:
        app.stop()
        sim.stop()
        host.leave()


def scenario_clipboard_outlives_the_window(bus, work):
    print("# scenario: a copied report stays pasteable after the window's process has gone, with no clipboard manager",
          flush=True)
    host = FakeTrayHost(bus)
    sim = Simulator(ARGS.sim, os.path.join(work, "home-clip"))
    app = App(install_copy(ARGS.plain_app, os.path.join(work, "bin-clip"), "fernhollow"),
              app_environment(sim, {"FERNHOLLOW_TEST_WINDOW_GRACE_MS": str(WINDOW_GRACE_MS)}))
    taker = None
    try:
        app.wait_line("fleet: listed", 30)
        wait_for(lambda: host.items, 10, "the tray entry's registration")
        wid = window_id()
        first = window_process_of(app)
        host.click("Preferences")
        settle()
        # Close, the profile list, the region input, start at login, Copy diagnostics.
        press(wid, *["Tab"] * 5, "space")
        copied = wait_for(clipboard, 5, "the copied report")
        check(copied.startswith("Fernhollow desktop diagnostics ("), "Copy diagnostics puts the report on the "
              "clipboard", copied[:60])

        send_wm_delete(wid)
        wait_map_state(wid, "IsUnMapped")
        app.wait_line(f"window process {first} closed its window and keeps the copied text", WINDOW_GRACE_MS / 1000 + 10)
        webkit = lambda: [p for p in tree(first) if p != first]  # noqa: E731
        wait_for(lambda: not webkit(), 10, "the page's WebKit processes to end")
        check(clipboard() == copied, "past the grace period the report is still on the clipboard (xclip reads it)")
        pss, rss = memory_kib(first)
        print(f"# the process keeping the clipboard: PSS {pss / 1024:.0f} MiB, RSS {rss / 1024:.0f} MiB", flush=True)

        host.click("Open Fernhollow")
        second = wait_for(lambda: [p for p in window_processes(app.proc.pid) if p != first], 15,
                          "a new window process")[0]
        check(second != first and first in window_processes(app.proc.pid),
              "reopening starts a new window process beside the one keeping the clipboard")
        taker = subprocess.Popen(["xclip", "-quiet", "-i", "-selection", "clipboard"], stdin=subprocess.PIPE,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, text=True)
        taker.stdin.write("another program's text")
        taker.stdin.close()
        wait_for(lambda: first not in window_processes(app.proc.pid), 10, "the keeper's end")
        check(clipboard() == "another program's text" and app.lines("another program took the clipboard"),
              "once another program takes the clipboard, the keeping process ends")
        app.proc.send_signal(15)
        check(app.wait_exit(5) == 0, "SIGTERM quits with status 0")
    finally:
        if taker and taker.poll() is None:
            taker.kill()
            taker.wait()
        app.stop()
        sim.stop()
        host.leave()


SCENARIOS = {
    "whole-day": scenario_the_whole_day,
    "rollback": scenario_update_that_does_not_start,
    "dark": scenario_dark_without_updates,
    "blackhole": scenario_machine_list_never_answers,
    "window-grace": scenario_window_ends_after_grace,
    "window-killed": scenario_window_process_killed,
    "window-trayless": scenario_window_without_tray,
    "signal": scenario_quit_by_signal,
    "relaunch-without-session": scenario_relaunch_without_session,
    "window-kept": scenario_window_reopens_as_left,
    "clipboard": scenario_clipboard_outlives_the_window,
}


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for name in ("--app", "--plain-app", "--sim", "--release-key", "--release-archive", "--out"):
        parser.add_argument(name, required=True)
    parser.add_argument("--scenarios", default="whole-day,dark", help="which scenarios to run, comma-separated: "
                        + ", ".join(SCENARIOS))
    ARGS = parser.parse_args()
    os.makedirs(ARGS.out, exist_ok=True)
    bus = dbus.SessionBus()
    failed = False
    with tempfile.TemporaryDirectory(prefix="fh-e2e-") as work:
        for scenario in (SCENARIOS[name] for name in ARGS.scenarios.split(",")):
            try:
                scenario(bus, work)
            except AssertionError as e:
                print(f"FAIL: {e}", flush=True)
                failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
