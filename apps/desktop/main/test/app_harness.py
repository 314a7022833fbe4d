"""The app under test: the platform simulator with a sandbox HOME holding its
command-line tool files, and a copy of the demo build pointed at it.

Used by the end-to-end tests and scripts/bench-app; the desktop's D-Bus
services come from the shell's fake_desktop.py. Run with /usr/bin/python3.
"""

import json
import os
import shutil
import signal
import ssl
import subprocess
import sys
import threading
import time
import urllib.request

SHELL_TEST_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "shell", "gtk", "test")
sys.path.insert(0, os.path.abspath(SHELL_TEST_DIR))

from fake_desktop import wait_exit, wait_for  # noqa: E402
from process_tree import children  # noqa: E402

# The program starts its window from this program in its own folder.
WINDOW_PROGRAM = "fernhollow-window"
# What only the window process may load.
TOOLKIT_LIBRARIES = ("libgtk-3", "libwebkit2gtk", "libjavascriptcoregtk")


class Simulator:
    """platform-sim on a free loopback port, data in HOME/.fernhollow."""

    def __init__(self, binary, home, scenario="demo", release_key=None, release_archive=None):
        self.home = home
        self.data = os.path.join(home, ".fernhollow")
        os.makedirs(self.data, exist_ok=True)
        args = [binary, "--listen", "127.0.0.1:0", "--data", self.data, "--scenario", scenario]
        if release_key:
            args += ["--release-key", release_key, "--release-archive", release_archive]
        self.log = open(os.path.join(home, "sim.log"), "w")
        self.proc = subprocess.Popen(args, stdout=self.log, stderr=subprocess.STDOUT)
        self.domain = wait_for(self._ready, 30, "the simulator's ready line")
        self._tls = ssl.create_default_context(cafile=os.path.join(self.data, "ca.pem"))

    def _ready(self):
        if self.proc.poll() is not None:
            raise AssertionError(f"the simulator ended with status {self.proc.returncode}")
        with open(self.log.name) as f:
            for line in f:
                if line.startswith("platform-sim ready: api domain "):
                    return line.split()[-1]
        return None

    def control(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(
            f"https://{self.domain}{path}", data=data, method=method, headers={"Content-Type": "application/json"}
        )
        with urllib.request.urlopen(request, context=self._tls, timeout=10) as answer:
            return json.loads(answer.read() or b"null")

    def credentials(self):
        """The (key id, secret) pairs of the CLI credentials file."""
        pairs, key = [], None
        with open(os.path.join(self.data, "credentials.yml")) as f:
            for line in f:
                name, _, value = line.strip().partition(":")
                value = value.strip().strip("\"'")
                if name == "accessKeyID":
                    key = value
                elif name == "secretAccessKey":
                    pairs.append((key, value))
        return pairs

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()


def ok(text):
    """One passed check, printed as the scenarios' output line."""
    print(f"ok: {text}", flush=True)


def check(condition, text, detail=""):
    """Fails the scenario with text and detail unless condition holds."""
    if not condition:
        raise AssertionError(f"{text} {detail}")
    ok(text)


# The issue watcher's period in scenarios that wait for its next read (the
# shipped 45 s would be most of their run).
SHORT_FEED_PERIOD = {"FERNHOLLOW_TEST_FEED_PERIOD_MS": "5000"}


def app_environment(sim, extra=None):
    """The app's environment: sandbox HOME, the simulator's domain, CA and
    download area, and nothing of the caller's signing settings."""
    env = {
        k: v
        for k, v in os.environ.items()
        if not k.startswith("FERNHOLLOW_") and k not in ("XDG_CONFIG_HOME", "XDG_CACHE_HOME")
    }
    env.update(
        HOME=sim.home,
        XDG_CONFIG_HOME=os.path.join(sim.home, ".config"),
        XDG_CACHE_HOME=os.path.join(sim.home, ".cache"),
        FERNHOLLOW_API_DOMAIN=sim.domain,
        FERNHOLLOW_CA_BUNDLE=os.path.join(sim.data, "ca.pem"),
        FERNHOLLOW_UPDATE_URL=f"https://{sim.domain}/desktop",
    )
    env.update(extra or {})
    return env


def window_program_beside(binary):
    """The window program in the folder of `binary`, or None when the build has none."""
    path = os.path.join(os.path.dirname(os.path.abspath(binary)), WINDOW_PROGRAM)
    return path if os.path.isfile(path) else None


def install_copy(binary, folder, name="fernhollow-demo"):
    """A copy of the program to run, with the window program beside it when the
    build has one: the updater replaces the files it runs from."""
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, name)
    shutil.copy2(binary, path)
    window = window_program_beside(binary)
    if window:
        shutil.copy2(window, os.path.join(folder, WINDOW_PROGRAM))
    return path


def window_processes(pid):
    """The window processes the app at pid runs (its children running the window program)."""
    found = []
    for child in children(pid):
        try:
            with open(f"/proc/{child}/cmdline", "rb") as f:
                program = f.read().split(b"\0")[0].decode(errors="replace")
            with open(f"/proc/{child}/stat") as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
        except OSError:
            continue
        if os.path.basename(program) == WINDOW_PROGRAM and state != "Z":
            found.append(child)
    return found


def toolkit_libraries(pid):
    """The GTK, WebKit and JavaScriptCore libraries mapped by the process."""
    with open(f"/proc/{pid}/maps") as f:
        return sorted({line.split()[-1] for line in f if any(name in line for name in TOOLKIT_LIBRARIES)})


class App:
    """The program with its log (standard error) collected as it comes. The
    log outlives the process: a program started by the updater inherits it."""

    def __init__(self, path, env):
        self.started = time.monotonic()
        self.proc = subprocess.Popen([path], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, text=True, env=env)
        self.log = []  # (seconds since start, line)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self.proc.stderr:
            self.log.append((time.monotonic() - self.started, line.rstrip("\n")))

    def lines(self, needle):
        return [line for _t, line in list(self.log) if needle in line]

    def wait_line(self, needle, timeout=30.0, count=1):
        """Waits for `count` log lines holding needle; returns them."""
        return wait_for(lambda: len(self.lines(needle)) >= count and self.lines(needle), timeout,
                        f"log line {needle!r}")

    def when(self, needle):
        """Seconds from start to the first log line holding needle, or None."""
        for t, line in list(self.log):
            if needle in line:
                return t
        return None

    def wait_exit(self, timeout):
        return wait_exit(self.proc, timeout, "the app")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
