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

from wine_tray import HOLD_ITEM_FRACTIONS, choose, screenshot, tray_icon, tray_shown, wait_for

PROBE_FILE = "tray_probe.exe"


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
        icon, (x, y, w, h) = tray_icon()

        subprocess.run(["xdotool", "mousemove", str(icon[0]), str(icon[1])], check=True)
        time.sleep(2.0)  # the tooltip's delay
        screenshot(os.path.join(args.out, "tray-tooltip.png"), x + w + 20, y + h + 60)

        subprocess.run(["xdotool", "click", "1"], check=True)
        program.expect("click")

        choose(icon, "Preferences", PROBE_FILE, os.path.join(args.out, "tray-menu.png"))
        program.expect("preferences")

        choose(icon, "Quit", PROBE_FILE)
        program.expect("quit")
        status = program.proc.wait(timeout=15)
        assert status == 0, f"the program ended with status {status}"
        wait_for("the icon to leave the tray", lambda: not tray_shown(), 10.0)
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
        icon, (x, y, w, h) = tray_icon()
        time.sleep(3.0)  # Wine shows a balloon two seconds after it is asked to
        screenshot(os.path.join(args.out, "tray-balloon.png"), 700, y + h + 160)

        choose(icon, "Keep Running 1 Hour", PROBE_FILE, os.path.join(args.out, "tray-menu-hold.png"),
               HOLD_ITEM_FRACTIONS)
        program.expect("response hold w#1 machineId=m-1")
        # Answered: the menu is back to its own items, Quit where it was.
        choose(icon, "Quit", PROBE_FILE, os.path.join(args.out, "tray-menu-after-hold.png"))
        program.expect("quit")
        status = program.proc.wait(timeout=15)
        assert status == 0, f"the program ended with status {status}"
    finally:
        if program.proc.poll() is None:
            program.proc.kill()
    print("tray warning end to end: ok")


if __name__ == "__main__":
    sys.exit(main())
