#!/usr/bin/python3
"""The tray entry end to end under Wine and Xvfb: Wine's system tray shows the
icon with its tooltip, a left click reaches the program, a right click opens
its menu, and the chosen item runs ("Preferences", then "Quit", which ends
the program with status 0). Saves screenshots of the tooltip and the menu.

Run inside xvfb-run with the Wine test environment:
  tray_e2e_test.py --wine /usr/lib/wine/wine64 --probe tray_probe.exe --out DIR
"""
import argparse
import os
import queue
import subprocess
import sys
import threading
import time

# Where the chosen items sit in Wine's menu, as fractions of its height
# (three items and a separator: Open, Preferences, —, Quit).
ITEM_FRACTIONS = {"Open Fernhollow": 0.17, "Preferences": 0.42, "Quit": 0.80}
# The same with a warning's item: Open, Preferences, Keep Running 1 Hour, —, Quit.
HOLD_ITEM_FRACTIONS = {"Keep Running 1 Hour": 0.54, "Quit": 0.86}


def run(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def geometry(window):
    out = run("xdotool", "getwindowgeometry", "--shell", window)
    values = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


def wait_for(what, check, limit=20.0):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        found = check()
        if found:
            return found
        time.sleep(0.2)
    raise AssertionError(f"timed out waiting for {what}")


def find_windows(*args):
    proc = subprocess.run(["xdotool", "search", *args], capture_output=True, text=True)
    return proc.stdout.split()


def menu_window():
    for window in find_windows("--onlyvisible", "--class", "tray_probe.exe"):
        x, y, w, h = geometry(window)
        if w > 40 and h > 40:
            return (x, y, w, h)
    return None


class Program:
    def __init__(self, wine, probe, *args):
        self.proc = subprocess.Popen([wine, probe, *args], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.strip())

    def expect(self, wanted, limit=15.0):
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            try:
                line = self.lines.get(timeout=0.2)
            except queue.Empty:
                continue
            if line == wanted:
                return
            raise AssertionError(f"the program said {line!r}, expected {wanted!r}")
        raise AssertionError(f"the program never said {wanted!r}")


def choose(tray_icon, item, out, shot, fractions=ITEM_FRACTIONS):
    run("xdotool", "mousemove", str(tray_icon[0]), str(tray_icon[1]), "click", "3")
    x, y, w, h = wait_for("the tray menu", menu_window)
    if shot:
        time.sleep(0.5)
        screenshot(os.path.join(out, shot), x + w + 20, y + h + 20)
    run("xdotool", "mousemove", str(x + w // 2), str(y + int(h * fractions[item])), "click", "1")


def screenshot(path, width, height):
    run("import", "-window", "root", "-crop", f"{width}x{height}+0+0", "+repage", path)
    print(f"screenshot: {path}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)

    program = Program(args.wine, args.probe)
    try:
        program.expect("ready", limit=60.0)
        tray = wait_for("Wine's system tray", lambda: find_windows("--onlyvisible", "--name", "Wine System Tray"))[0]
        x, y, w, h = geometry(tray)
        # The first icon of the tray: a square at its left end.
        icon = (x + h // 2, y + h // 2)

        run("xdotool", "mousemove", str(icon[0]), str(icon[1]))
        time.sleep(2.0)  # the tooltip's delay
        screenshot(os.path.join(args.out, "tray-tooltip.png"), x + w + 20, y + h + 60)

        run("xdotool", "click", "1")
        program.expect("click")

        choose(icon, "Preferences", args.out, "tray-menu.png")
        program.expect("preferences")

        choose(icon, "Quit", args.out, None)
        program.expect("quit")
        status = program.proc.wait(timeout=15)
        assert status == 0, f"the program ended with status {status}"
        wait_for("the icon to leave the tray", lambda: not find_windows("--onlyvisible", "--name", "Wine System Tray"), 10.0)
    finally:
        if program.proc.poll() is None:
            program.proc.kill()
    print("tray end to end: ok")
    warning(args)
    return 0


def warning(args):
    """A stopping-soon warning: its balloon shows, the menu carries "Keep
    Running 1 Hour" above the separator and Quit, choosing it answers the
    warning with its machine, and the item is gone afterwards."""
    program = Program(args.wine, args.probe, "--warning")
    try:
        program.expect("ready", limit=60.0)
        program.expect("warned")
        tray = wait_for("Wine's system tray", lambda: find_windows("--onlyvisible", "--name", "Wine System Tray"))[0]
        x, y, w, h = geometry(tray)
        icon = (x + h // 2, y + h // 2)
        time.sleep(3.0)  # Wine shows a balloon two seconds after it is asked to
        screenshot(os.path.join(args.out, "tray-balloon.png"), 700, y + h + 160)

        choose(icon, "Keep Running 1 Hour", args.out, "tray-menu-hold.png", HOLD_ITEM_FRACTIONS)
        program.expect("response hold w#1 machineId=m-1")
        # Answered: the menu is back to its own items, Quit where it was.
        choose(icon, "Quit", args.out, "tray-menu-after-hold.png")
        program.expect("quit")
        status = program.proc.wait(timeout=15)
        assert status == 0, f"the program ended with status {status}"
    finally:
        if program.proc.poll() is None:
            program.proc.kill()
    print("tray warning end to end: ok")


if __name__ == "__main__":
    sys.exit(main())
