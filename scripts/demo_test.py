#!/usr/bin/env python3
"""`make demo` stopped with Ctrl-C, as its own message tells the user to.

Runs scripts/demo through make in a pseudo-terminal, with stand-ins for the
simulator and the app in a throwaway build tree, presses Ctrl-C and checks
that the stop reads as one line and exits 0, and that the simulator is gone.
An app that fails on its own still fails the demo.
"""
import os
import pty
import select
import shutil
import signal
import sys
import tempfile
import time
import unittest

SCRIPTS = os.path.dirname(os.path.abspath(__file__))

SIM = """#!/usr/bin/env bash
echo $$ > "{pidfile}"
echo "platform-sim ready: api domain 127.0.0.1:1"
exec sleep 600
"""

# The stand-in app: `trap` says what it does on SIGINT (the real app quits
# and exits 0), `body` how it runs.
APP = """#!/usr/bin/env bash
{trap}
echo "fleet: listed 0 machines" >&2
{body}
"""


def write(path, text, mode=0o755):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, mode)


def run_in_terminal(argv, cwd, env, press_ctrl_c_after):
    """Runs argv with a terminal of its own; gives (output, exit code)."""
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(cwd)
        os.execvpe(argv[0], argv, env)
    out = b""
    pressed = press_ctrl_c_after is None
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        if not pressed and b"fleet: listed" in out:
            time.sleep(press_ctrl_c_after)
            os.write(fd, b"\x03")
            pressed = True
        ready, _, _ = select.select([fd], [], [], 0.2)
        if ready:
            try:
                chunk = os.read(fd, 4096)
            except OSError:
                break
            if not chunk:
                break
            out += chunk
    else:
        os.kill(pid, signal.SIGKILL)
    _, status = os.waitpid(pid, 0)
    os.close(fd)
    return out.decode(errors="replace").replace("\r\n", "\n"), os.waitstatus_to_exitcode(status)


class DemoStopTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="fh-demo-test-")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        with open(os.path.join(SCRIPTS, "demo")) as f:
            write(os.path.join(self.root, "scripts", "demo"), f.read())
        build = os.path.join(self.root, "build", "dev")
        self.sim_pidfile = os.path.join(self.root, "sim.pid")
        write(os.path.join(build, "tools/platform-sim/platform-sim"), SIM.format(pidfile=self.sim_pidfile))
        write(os.path.join(build, "demo-release/Fernhollow-linux.zip"), "", 0o644)
        write(os.path.join(build, "testing/release-key/private.pem"), "", 0o600)
        self.app = os.path.join(build, "apps/desktop/main/fernhollow-demo")
        write(os.path.join(build, "apps/desktop/main/fernhollow-window"), "#!/bin/sh\n", 0o755)
        write(os.path.join(self.root, "Makefile"), "demo:\n\t@scripts/demo\n", 0o644)
        self.env = dict(os.environ, DISPLAY=":fake", TERM="dumb")

    def sim_running(self):
        try:
            with open(self.sim_pidfile) as f:
                pid = int(f.read())
        except (OSError, ValueError):
            return False
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return False
        return True

    def test_ctrl_c_stops_the_demo_with_one_line_and_status_zero(self):
        cases = [
            ("an app that quits on the interrupt", "trap 'kill $!; exit 0' INT", "sleep 600 & wait"),
            ("an app that dies of the interrupt", "", "exec sleep 600"),
        ]
        for name, trap, body in cases:
            with self.subTest(name):
                write(self.app, APP.format(trap=trap, body=body))
                out, code = run_in_terminal(["make", "--no-print-directory", "demo"], self.root, self.env, 0.5)
                self.assertEqual(code, 0, out)
                self.assertEqual(out.count("demo: stopped"), 1, out)
                self.assertNotIn("Error", out)
                self.assertNotIn("make: ***", out)
                self.assertFalse(self.sim_running(), "the simulator outlived the demo")

    def test_an_app_that_fails_on_its_own_fails_the_demo(self):
        write(self.app, APP.format(trap="", body="exit 3"))
        out, code = run_in_terminal(["make", "--no-print-directory", "demo"], self.root, self.env, None)
        self.assertNotEqual(code, 0, out)
        self.assertNotIn("demo: stopped", out)
        self.assertIn("status 3", out)
        self.assertFalse(self.sim_running(), "the simulator outlived the demo")


if __name__ == "__main__":
    unittest.main(verbosity=2)
