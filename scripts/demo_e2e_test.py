#!/usr/bin/python3
"""`make demo` stopped with Ctrl-C at three moments, end to end: the real app,
simulator and update of a build tree, in a pseudo-terminal, with a test tray
host on the session bus to press "Check for Updates" and "Quit".

Run under Xvfb with a D-Bus session of its own (the demo then uses that
display, as on a desktop):

  xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- /usr/bin/python3 demo_e2e_test.py --build BUILD

The interrupt comes as a terminal sends it (the ^C byte), before the machines
are listed, after an update was staged, while the swap of a tray "Quit" runs,
and once the version that swap started runs. Each time the demo says "demo: stopped" once, exits 0, and within 10 s
nothing runs from its folder; after staging, the installed program is the
new version.
"""

import argparse
import os
import pty
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "apps", "desktop", "shell", "gtk", "test"))

import dbus  # noqa: E402
from fake_desktop import FakeTrayHost, pump  # noqa: E402

BUILD = None
# The swap's health limit: shorter than the shipped 20 s, as tests use it.
HEALTH_LIMIT_MS = "5000"


class Terminal:
    """`make demo` in a pseudo-terminal of its own; its output as it comes."""

    def __init__(self, cwd, env):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(cwd)
            os.execvpe("make", ["make", "--no-print-directory", "demo"], env)
        self.out = b""
        self.status = None

    def read(self, seconds=0.1):
        """Serves D-Bus and reads the terminal for `seconds`."""
        end = time.monotonic() + seconds
        while True:
            pump()
            ready, _, _ = select.select([self.fd], [], [], 0.02)
            if ready:
                try:
                    chunk = os.read(self.fd, 4096)
                except OSError:
                    chunk = b""
                if not chunk:
                    self._reap()
                    return
                self.out += chunk
            if time.monotonic() >= end:
                return

    def text(self):
        return self.out.decode(errors="replace").replace("\r\n", "\n")

    def wait_text(self, part, timeout):
        end = time.monotonic() + timeout
        while part not in self.text():
            if time.monotonic() > end or self.status is not None:
                raise AssertionError(f"no {part!r} within {timeout}s:\n{self.text()}")
            self.read(0.1)

    def interrupt(self):
        os.write(self.fd, b"\x03")

    def finish(self, timeout):
        """Reads until the demo has ended; gives its exit status."""
        end = time.monotonic() + timeout
        while self.status is None and time.monotonic() < end:
            self.read(0.2)
        if self.status is None:
            os.kill(self.pid, signal.SIGKILL)
            self._reap()
            raise AssertionError(f"the demo did not end within {timeout}s:\n{self.text()}")
        return self.status

    def _reap(self):
        if self.status is None:
            _, status = os.waitpid(self.pid, 0)
            self.status = os.waitstatus_to_exitcode(status)
            os.close(self.fd)


def running_from(folder):
    """The processes whose command line names `folder`."""
    r = subprocess.run(["pgrep", "-f", folder], capture_output=True, text=True)
    return [int(pid) for pid in r.stdout.split()]


class DemoInterruptTest(unittest.TestCase):
    def setUp(self):
        self.bus = dbus.SessionBus()
        self.host = FakeTrayHost(self.bus)
        self.addCleanup(self.host.leave)
        # The demo of a throwaway tree that uses the build's programs.
        self.root = tempfile.mkdtemp(prefix="fh-demo-e2e-")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        os.makedirs(os.path.join(self.root, "scripts"))
        os.makedirs(os.path.join(self.root, "build"))
        for script in ("demo", "demo-headless"):
            shutil.copy2(os.path.join(HERE, script), os.path.join(self.root, "scripts", script))
        os.symlink(os.path.abspath(BUILD), os.path.join(self.root, "build", "dev"))
        with open(os.path.join(self.root, "Makefile"), "w") as f:
            f.write("demo:\n\t@scripts/demo\n")
        self.demo = os.path.join(self.root, "build", "demo")
        self.addCleanup(self.kill_leftovers)
        env = {k: v for k, v in os.environ.items() if not k.startswith("FERNHOLLOW_")}
        env.update(TERM="dumb", FERNHOLLOW_UPDATE_HEALTH_LIMIT_MS=HEALTH_LIMIT_MS)
        self.terminal = Terminal(self.root, env)

    def kill_leftovers(self):
        for pid in running_from(self.root):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

    def stage_update(self):
        end = time.monotonic() + 60
        while not self.host.items:
            self.assertLess(time.monotonic(), end, f"the tray entry's registration; the demo said:\n{self.terminal.text()}")
            self.terminal.read(0.1)
        self.terminal.wait_text("fleet: listed", 60)
        self.host.click("Check for Updates")
        self.terminal.wait_text("auto-update: 0.0.5 is staged, offering a restart", 60)

    def check_stopped(self, moment):
        status = self.terminal.finish(40)
        out = self.terminal.text()
        self.assertEqual(status, 0, out)
        self.assertEqual(out.count("demo: stopped"), 1, out)
        self.assertNotIn("make: ***", out)
        end = time.monotonic() + 10
        while running_from(self.root) and time.monotonic() < end:
            time.sleep(0.2)
        self.assertEqual(running_from(self.root), [], f"{moment}: processes of the demo left after 10 s\n{out}")
        print(f"# {moment}: stopped, nothing left", flush=True)
        for line in out.splitlines():
            if "auto-update:" in line:
                print(f"#   {line}", flush=True)

    def installed_program(self):
        with open(os.path.join(self.demo, "bin", "fernhollow-demo"), "rb") as f:
            return f.read()

    def release_program(self):
        with zipfile.ZipFile(os.path.join(BUILD, "demo-release", "Fernhollow-linux.zip")) as archive:
            return archive.read("fernhollow")

    def test_before_the_list(self):
        self.terminal.wait_text("demo: the app's log follows", 30)
        self.terminal.interrupt()
        self.check_stopped("before the list")
        with open(os.path.join(BUILD, "apps", "desktop", "main", "fernhollow-demo"), "rb") as f:
            self.assertEqual(self.installed_program(), f.read(), "nothing was staged, nothing changed")

    def test_after_an_update_was_staged(self):
        self.stage_update()
        self.terminal.interrupt()
        self.check_stopped("after staging")
        self.assertIn("auto-update: the quit came from a signal", self.terminal.text())
        self.assertEqual(self.installed_program(), self.release_program(), "the installed program is 0.0.5")

    def test_while_a_swap_runs(self):
        self.stage_update()
        self.host.click("Quit")
        self.terminal.wait_text("auto-update: applying the staged update on quit", 10)
        self.terminal.read(0.3)
        self.terminal.interrupt()
        self.check_stopped("while a swap runs")
        self.assertEqual(self.installed_program(), self.release_program(), "the installed program is 0.0.5")

    def test_after_the_new_version_came_back(self):
        # The demo lasts while the version the swap started runs, so Ctrl-C
        # still reaches it.
        self.stage_update()
        self.host.click("Quit")
        self.terminal.wait_text("and started the new version", 30)
        self.terminal.read(1)
        self.assertIsNone(self.terminal.status, "the demo ended while the new version runs")
        self.terminal.interrupt()
        self.check_stopped("after the new version came back")
        self.assertEqual(self.installed_program(), self.release_program(), "the installed program is 0.0.5")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True, help="the dev build tree with the demo's programs")
    args, rest = parser.parse_known_args()
    BUILD = args.build
    unittest.main(argv=[sys.argv[0], "-v"] + rest)
