#!/usr/bin/python3
"""Measures the demo: start to the page's load-finished, and the memory of
its whole process tree (the program and WebKit's processes) with the window
shown and hidden, from /proc/<pid>/smaps_rollup.

  xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- \
      /usr/bin/python3 measure_demo.py PATH_TO_shell_demo [RUNS]

Prints one line per run and the medians.
"""

import os
import re
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from process_tree import memory_kib, tree  # noqa: E402


def wait_line(proc, needle, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        line = proc.stdout.readline()
        if not line:
            break
        if needle in line:
            return line.strip()
    raise SystemExit(f"no line with {needle!r}")


def run_once(demo):
    env = dict(os.environ, SHELL_DEMO_CONTROL="1")
    proc = subprocess.Popen([demo], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=env)
    try:
        loaded = wait_line(proc, "load-finished", 60)
        ms = float(re.search(r"load-finished (\d+) ms", loaded).group(1))
        wait_line(proc, "page report", 30)  # the page ran its checks
        time.sleep(3)  # let start-up settle
        shown = memory_kib(proc.pid)
        proc.stdin.write("hide\n")
        proc.stdin.flush()
        time.sleep(3)
        hidden = memory_kib(proc.pid)
        proc.stdin.write("quit\n")
        proc.stdin.flush()
        proc.wait(10)
        return ms, shown, hidden, len(tree(proc.pid)) if proc.poll() is None else None
    finally:
        if proc.poll() is None:
            proc.kill()


def main():
    demo = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    results = []
    for i in range(runs):
        ms, shown, hidden, _ = run_once(demo)
        results.append((ms, shown, hidden))
        print(
            f"run {i + 1}: load-finished {ms:.0f} ms; shown PSS {shown[0] / 1024:.0f} MiB RSS {shown[1] / 1024:.0f} MiB;"
            f" hidden PSS {hidden[0] / 1024:.0f} MiB RSS {hidden[1] / 1024:.0f} MiB",
            flush=True,
        )
    med = lambda xs: statistics.median(xs)  # noqa: E731
    print(
        f"median: load-finished {med([r[0] for r in results]):.0f} ms;"
        f" shown PSS {med([r[1][0] for r in results]) / 1024:.0f} MiB RSS {med([r[1][1] for r in results]) / 1024:.0f} MiB;"
        f" hidden PSS {med([r[2][0] for r in results]) / 1024:.0f} MiB RSS {med([r[2][1] for r in results]) / 1024:.0f} MiB"
    )


if __name__ == "__main__":
    main()
