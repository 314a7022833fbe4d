#!/usr/bin/python3
"""The Windows program end to end under Wine and Xvfb, with the shell's
stand-in window program beside it as fernhollow-window.exe (it journals
every message it gets and makes the calls a page would):

- a login start (--background) puts the icon in the tray and starts no
  window process; the menu's "Open Fernhollow" starts one and shows it, and
  its calls reach the program's services (the preferences status, starting
  at login turned on: the Run value written in Wine's registry);
  "Preferences" opens the page's Preferences; a second start hands over
  (the window comes forward) and exits 0; "Quit" ends the window process
  and the program with status 0, and the icon leaves the tray;
- the command line answers without a desktop: --version, --help, an
  unknown option (status 2), --diagnostics as JSON;
- a plain start against the platform simulator (the build host's, over
  loopback; signed with its default profile's key) shows the window at once;
  the page lists the demo account's machines and holds one (the hold reaches
  the simulator) and turns starting at login off (the Run value removed); a
  new occurrence of the stopping-soon warning shows as a balloon, and the
  tray menu's "Keep Running 1 Hour" places a 60-minute hold on its machine;
  --quit ends the running copy and exits 0, and a --quit with no copy
  running says so and exits 0.

Run inside xvfb-run with the Wine test environment:
  windows_program_test.py --wine WINE --program fernhollow.exe --sim PLATFORM_SIM
      --window-program fake_window_program.exe --stage DIR --out DIR --version X.Y.Z
"""
import argparse
import datetime
import json
import os
import shutil
import subprocess
import sys
import time

# Wine's tray under xdotool, shared with the tray's own end-to-end test.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "shell", "win32", "test"))
import wine_tray as tray  # noqa: E402

# The simulator as the Linux end-to-end tests run it.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from app_harness import Simulator  # noqa: E402

RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
PROGRAM_FILE = "fernhollow.exe"
SERVICES = "fernhollow/desktop/internal/"


def windows_path(path):
    """A Linux path as Wine's Z: drive names it."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Journal:
    """What the stand-in window processes were sent, in order, over every
    process that ran."""

    def __init__(self, path):
        self.path = path

    def messages(self):
        if not os.path.exists(self.path):
            return []
        with open(self.path) as f:
            return [json.loads(line) for line in f if line.strip()]

    def wait(self, what, check, limit=30.0):
        return tray.wait_for(what, lambda: check(self.messages()), limit)

    def count(self, kind, messages=None):
        return sum(1 for m in (self.messages() if messages is None else messages) if m["type"] == kind)


def reply(messages, call_id):
    for m in messages:
        if m["type"] == "reply" and m["id"] == call_id:
            return m
    return None


def run_value(wine, env):
    """The program's Run value as Wine's reg.exe prints it; None without one."""
    proc = subprocess.run([wine, "reg", "query", RUN_KEY, "/v", "Fernhollow"], env=env, capture_output=True,
                          text=True, timeout=60)
    if proc.returncode != 0:
        return None
    for line in proc.stdout.splitlines():
        if line.strip().startswith("Fernhollow"):
            return line.split("REG_SZ", 1)[1].strip()
    raise AssertionError(f"reg query printed no value: {proc.stdout!r}")


def clear_run_value(wine, env):
    """Takes away a value an earlier run of this test left in the prefix."""
    subprocess.run([wine, "reg", "delete", RUN_KEY, "/v", "Fernhollow", "/f"], env=env, capture_output=True,
                   timeout=60)


def start(wine, program, env, *args):
    return subprocess.Popen([wine, program, *args], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            text=True)


def stop(proc):
    """Ends a program the test left running (or that ended unseen), and prints
    what it said."""
    if proc.returncode is not None:
        return
    if proc.poll() is None:
        proc.kill()
        print("the program was still running")
    out, _ = proc.communicate()
    print(f"the program ended with status {proc.returncode}; it said:\n{out}")


def ended(proc, limit, what):
    try:
        out, _ = proc.communicate(timeout=limit)
    except subprocess.TimeoutExpired:
        proc.kill()
        raise AssertionError(f"{what} did not end within {limit} s")
    return proc.returncode, out


def check(condition, text, detail=""):
    if not condition:
        raise AssertionError(f"{text}: {detail}" if detail else text)
    print(f"ok: {text}")


def environment(journal_path, calls, sim=None):
    env = {k: v for k, v in os.environ.items() if not k.startswith("FERNHOLLOW_")}
    env.update(FAKE_WINDOW_MODE="journal", FAKE_WINDOW_JOURNAL=windows_path(journal_path),
               FAKE_WINDOW_CALLS=json.dumps(calls),
               # Without the simulator no service is reached: calls fail at once.
               FERNHOLLOW_API_DOMAIN="fernhollow.invalid")
    if sim:
        # Wine passes no HOME, so the simulator's CLI files are not found:
        # its default profile's key comes through the environment.
        key_id, secret = sim.credentials()[0]
        env.update(FERNHOLLOW_API_DOMAIN=sim.domain,
                   FERNHOLLOW_CA_BUNDLE=windows_path(os.path.join(sim.data, "ca.pem")),
                   FERNHOLLOW_ACCESS_KEY_ID=key_id, FERNHOLLOW_SECRET_ACCESS_KEY=secret)
    return env


def command_line_session(args, program):
    env = environment(os.path.join(args.stage, "journal-unused.jsonl"), [])

    def answer(*options):
        proc = subprocess.run([args.wine, program, *options], env=env, capture_output=True, text=True, timeout=60)
        return proc.returncode, proc.stdout, proc.stderr

    status, out, _ = answer("--version")
    check(status == 0 and out.strip() == f"Fernhollow {args.version}", "--version", out)
    status, out, _ = answer("--help")
    check(status == 0 and out.startswith("Usage: fernhollow [") and "--diagnostics" in out, "--help", out)
    status, out, err = answer("--bogus")
    check(status == 2 and out == "" and "unknown option '--bogus'" in err, "an unknown option exits 2", err)
    status, out, err = answer("--diagnostics")
    report = json.loads(out)
    check(status == 0 and report["os"] == "windows" and report["executable"] == windows_path(program),
          "--diagnostics prints this program's report as JSON", err)
    # Wine passes no HOME: the CLI's files are read from the drive's root.
    check(report["credentials"]["path"] == "/.fernhollow/credentials.yml" and not report["homeEnvSet"],
          "the report shows the credentials path built from an unset HOME", report["credentials"])


def tray_session(args, program):
    journal = Journal(os.path.join(args.stage, "journal-login.jsonl"))
    env = environment(journal.path, [
        [SERVICES + "prefs.Session.Status", []],
        [SERVICES + "autostart.Session.SetEnabled", [True]],
    ])
    clear_run_value(args.wine, env)
    check(run_value(args.wine, env) is None, "no Run value before the page turns starting at login on")
    proc = start(args.wine, program, env, "--background")
    try:
        icon, (x, y, w, h) = tray.tray_icon(60.0)
        check(True, "a login start puts the icon in Wine's tray")
        time.sleep(1.0)
        check(journal.messages() == [], "a login start starts no window process", journal.messages())

        subprocess.run(["xdotool", "mousemove", str(icon[0]), str(icon[1])], check=True)
        time.sleep(2.0)  # the tooltip's delay
        tray.screenshot(os.path.join(args.out, "program-tooltip.png"), x + w + 20, y + h + 60)

        tray.choose(icon, "Open Fernhollow", PROGRAM_FILE, os.path.join(args.out, "program-menu.png"))
        messages = journal.wait("the window process's hello and show",
                                lambda ms: ms if [m["type"] for m in ms[:2]] == ["hello", "show"] else None)
        check(messages[0].get("title") == "Fernhollow", "Open starts the window process, titled Fernhollow",
              messages[0])
        messages = journal.wait("the page's calls answered", lambda ms: ms if reply(ms, 2) else None)
        status = reply(messages, 1)
        check(status["ok"] and status["result"]["profile"] == "default", "the preferences status answers",
              status)
        check(reply(messages, 2) == {"type": "reply", "id": 2, "ok": True, "result": True},
              "the page turns starting at login on", reply(messages, 2))
        value = run_value(args.wine, env)
        check(value == f'"{windows_path(program)}" --background', "the Run value starts this program in the tray",
              value)

        tray.choose(icon, "Preferences", PROGRAM_FILE)
        journal.wait("the Preferences event", lambda ms: any(
            m["type"] == "event" and m.get("name") == "preferences:open" for m in ms))
        check(True, "Preferences opens the page's Preferences")

        shows = journal.count("show")
        second, out = ended(start(args.wine, program, env), 60, "a second start")
        check(second == 0, "a second start hands over and exits 0", out)
        journal.wait("the window brought forward", lambda ms: journal.count("show", ms) > shows)
        check(True, "the running copy brings its window forward")

        tray.choose(icon, "Quit", PROGRAM_FILE)
        status, out = ended(proc, 30, "the program after Quit")
        check(status == 0, "Quit ends the program with status 0", out)
        check(journal.messages()[-1]["type"] == "quit", "the window process was asked to end",
              journal.messages()[-1])
        tray.wait_for("the icon to leave the tray", lambda: not tray.tray_shown(), 10.0)
        check(True, "the icon leaves the tray")
    finally:
        stop(proc)


def simulator_session(args, program):
    journal = Journal(os.path.join(args.stage, "journal-plain.jsonl"))
    sim = Simulator(args.sim, os.path.join(args.stage, "sim-home"))
    env = environment(journal.path, [
        [SERVICES + "autostart.Session.SetEnabled", [False]],
        [SERVICES + "fleet.Session.Machines", []],
        [SERVICES + "fleet.Session.Hold", ["m-web-01", 60]],
    ], sim)
    env.update(FERNHOLLOW_TEST_FEED_PERIOD_MS="2000")
    proc = start(args.wine, program, env)
    try:
        messages = journal.wait("the page's calls answered", lambda ms: ms if reply(ms, 3) else None, 60.0)
        check([m["type"] for m in messages[:2]] == ["hello", "show"], "a plain start shows the window at once",
              messages[:2])
        check(reply(messages, 1)["result"] is False, "the page turns starting at login off", reply(messages, 1))
        check(run_value(args.wine, env) is None, "the Run value is removed")
        listed = reply(messages, 2)
        states = {m["id"]: m["state"] for m in listed["result"]} if listed["ok"] else {}
        check(len(states) == 10 and states.get("m-web-01") == "running" and states.get("m-db-03") == "stopped",
              "the page lists the simulator's demo machines with their states", listed)
        check(reply(messages, 3)["ok"], "the page holds a machine", reply(messages, 3))
        holds = sim.control("GET", "/_sim/state")["holds"]
        check(any(h["machineId"] == "m-web-01" and h["active"] for h in holds), "the hold reached the simulator",
              holds)
        warning_from_the_feed(args, sim)

        asked, out = ended(start(args.wine, program, env, "--quit"), 60, "--quit")
        check(asked == 0, "--quit exits 0", out)
        status, out = ended(proc, 30, "the program after --quit")
        check(status == 0, "--quit ends the running copy with status 0", out)
        again, out = ended(start(args.wine, program, env, "--quit"), 60, "a second --quit")
        check(again == 0 and "no running copy to quit" in out, "--quit with no copy running says so, exits 0", out)
    finally:
        stop(proc)
        sim.stop()


def feed_reads(sim):
    return sum(1 for r in sim.control("GET", "/_sim/requests") if r.get("operation") == "ListIssues")


def warning_from_the_feed(args, sim):
    """The watcher's first read learns the open warnings; the simulator's
    clock then jumps, and its next read announces the new occurrence."""
    tray.wait_for("the issue watcher's first read", lambda: feed_reads(sim) > 0, 30.0)
    time.sleep(1.0)  # the read's answer reaches the watcher
    sim.control("POST", "/_sim/clock", {"advanceSeconds": 300})
    read = feed_reads(sim)
    tray.wait_for("the watcher's next read", lambda: feed_reads(sim) > read, 30.0)
    icon, (x, y, w, h) = tray.tray_icon()
    time.sleep(3.0)  # Wine shows a balloon two seconds after it is asked to
    tray.screenshot(os.path.join(args.out, "program-balloon.png"), 700, y + h + 160)
    tray.choose(icon, "Keep Running 1 Hour", PROGRAM_FILE, os.path.join(args.out, "program-menu-hold.png"),
                tray.HOLD_ITEM_FRACTIONS)

    def placed():
        return [h for h in sim.control("GET", "/_sim/state")["holds"] if h["active"] and h["machineId"] == "m-build-02"]

    hold = tray.wait_for("the hold from the tray menu at the simulator", placed, 15.0)[0]
    seconds = lambda t: datetime.datetime.strptime(t[:19], "%Y-%m-%dT%H:%M:%S").timestamp()  # noqa: E731
    minutes = (seconds(hold["until"]) - seconds(hold["placedAt"])) / 60
    check(round(minutes) == 60, '"Keep Running 1 Hour" in the tray menu holds the warned machine for an hour', hold)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--sim", required=True, help="the build host's platform-sim")
    parser.add_argument("--window-program", required=True)
    parser.add_argument("--stage", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--version", required=True)
    args = parser.parse_args()
    # The program and its window program side by side, as installed.
    shutil.rmtree(args.stage, ignore_errors=True)
    os.makedirs(args.stage)
    os.makedirs(args.out, exist_ok=True)
    program = os.path.join(args.stage, PROGRAM_FILE)
    shutil.copy(args.program, program)
    shutil.copy(args.window_program, os.path.join(args.stage, "fernhollow-window.exe"))

    command_line_session(args, program)
    tray_session(args, program)
    simulator_session(args, program)
    print("windows program end to end: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
