#!/usr/bin/python3
"""Runs a test program with the platform simulator beside it.

  with_simulator.py --sim PLATFORM_SIM -- PROGRAM [ARG...]

For the Windows build's tests under Wine, whose programs can start a Linux
program but can neither wait for it nor stop it: this starts the build
host's simulator (demo account, manual clock, a free loopback port) with a
HOME of its own, runs the program with FH_TEST_SIM_HOME (that HOME as Wine's
Z: drive names it) and FH_TEST_SIM_READY (the simulator's ready line), then
stops the simulator, removes its HOME and exits with the program's status.
The program's SimProcess attaches to it (sim_process_windows.cpp).
"""
import argparse
import ctypes
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

READY = "platform-sim ready: api domain localhost:"


def end_with_this_runner():
    """In the simulator before it starts: ends it when the runner ends, also
    when the runner is killed (a test's timeout)."""
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def windows_path(path):
    """A Linux path as Wine's Z: drive names it."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def ready_line(sim, limit):
    """The simulator's first line of standard output, within limit seconds."""
    deadline = time.monotonic() + limit
    line = b""
    while not line.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([sim.stdout], [], [], left)[0]:
            return None
        chunk = os.read(sim.stdout.fileno(), 256)
        if not chunk:
            return None
        line += chunk
    return line.decode().rstrip("\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sim", required=True, help="the platform-sim program")
    parser.add_argument("command", nargs=argparse.REMAINDER, help="-- PROGRAM [ARG...]")
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no program to run")

    home = tempfile.mkdtemp(prefix="fh-sim-")
    data = os.path.join(home, ".fernhollow")
    os.makedirs(data)
    log_path = os.path.join(home, "sim.log")
    with open(log_path, "w") as log:
        sim = subprocess.Popen([args.sim, "--listen", "127.0.0.1:0", "--data", data, "--scenario", "demo",
                                "--clock", "manual"], stdout=subprocess.PIPE, stderr=log,
                               preexec_fn=end_with_this_runner)
    try:
        line = ready_line(sim, 10)
        if line is None or not line.startswith(READY):
            with open(log_path) as f:
                print(f"with_simulator: no ready line from the simulator ({line!r}); its log:\n{f.read()}",
                      file=sys.stderr)
            return 1
        env = dict(os.environ, FH_TEST_SIM_HOME=windows_path(home), FH_TEST_SIM_READY=line)
        status = subprocess.call(command, env=env)
        if sim.poll() is not None:
            with open(log_path) as f:
                print(f"with_simulator: the simulator ended early (status {sim.returncode}); its log:\n{f.read()}",
                      file=sys.stderr)
            return status or 1
        return status
    finally:
        if sim.poll() is None:
            sim.send_signal(signal.SIGTERM)
            try:
                sim.wait(10)
            except subprocess.TimeoutExpired:
                sim.kill()
                sim.wait()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
