#!/usr/bin/python3
"""The window program meets a main process of another protocol version.

Runs under Xvfb with a D-Bus session of its own, as shell_gtk_test.py does:
  xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- \
      /usr/bin/python3 window_program_protocol_test.py PROGRAM
Plays the main process over the window socket (fd 3). With a hello of this
protocol the program loads its page and shows its window, so the checks for
a window can see one; with another version, or none, it must log one line,
load no page, show no window and end with status 2.
"""

import json
import os
import re
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from x11_window import map_state, window_id  # noqa: E402

PROGRAM = sys.argv[1]
HELLO = {"type": "hello", "name": "main", "title": "Fernhollow", "width": 900, "height": 620, "url": "/"}


class Lines:
    """Reads the program's messages off the socket, one JSON line each."""

    def __init__(self, sock):
        self.sock, self.buffer = sock, b""

    def next(self, timeout):
        """The next message, or None once the program has closed its end."""
        end = time.monotonic() + timeout
        while b"\n" not in self.buffer:
            left = end - time.monotonic()
            if left <= 0:
                raise AssertionError("no message from the window program in time")
            self.sock.settimeout(left)
            chunk = self.sock.recv(65536)
            if not chunk:
                return None
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return json.loads(line)


def start():
    ours, theirs = socket.socketpair()
    proc = subprocess.Popen(
        [PROGRAM],
        env=dict(os.environ, FERNHOLLOW_WINDOW_FD="3"),
        pass_fds=(3,),
        preexec_fn=lambda: os.dup2(theirs.fileno(), 3),
        stdout=subprocess.DEVNULL,
        stderr=subprocess.PIPE,
        text=True,
    )
    theirs.close()
    return proc, ours


def run(what, version):
    proc, sock = start()
    lines = Lines(sock)
    problems = []
    hello = lines.next(20)
    if hello != {"type": "hello", "version": 1}:
        problems.append(f"its hello was {hello!r}")
    ours = dict(HELLO, **({} if version is None else {"version": version}))
    sock.sendall((json.dumps(ours) + "\n" + json.dumps({"type": "show"}) + "\n").encode())
    if version == 1:
        # The page loads and the window shows: what the other rows must not see.
        # The page's own calls may come first.
        message = lines.next(30)
        while message is not None and message.get("type") == "call":
            message = lines.next(30)
        if message != {"type": "loaded"}:
            problems.append(f"the page did not load: {message!r}")
        wid = window_id(900, timeout=20)
        if map_state(wid) != "IsViewable":
            problems.append(f"the window is {map_state(wid)}")
        sock.sendall(b'{"type":"quit"}\n')
        want_status, want_log = 0, None
    else:
        message = lines.next(20)
        if message is not None:
            problems.append(f"it sent {message!r} after a refused hello")
        theirs = "none" if version is None else str(version)
        want_status = 2
        want_log = re.compile(
            rf"^\d{{4}}/\d{{2}}/\d{{2}} \d{{2}}:\d{{2}}:\d{{2}} window: the application speaks window protocol "
            rf"{theirs}, this program 1; ending$"
        )
    try:
        status = proc.wait(20)
    except subprocess.TimeoutExpired:
        proc.kill()
        status = "still running after 20 s"
    stderr = proc.stderr.read().splitlines()
    print("\n".join(f"# {what}: stderr: {l}" for l in stderr))
    if status != want_status:
        problems.append(f"status {status}, want {want_status}")
    if want_log is not None:
        if len([l for l in stderr if want_log.match(l)]) != 1:
            problems.append("want exactly one log line naming both versions")
        if any(" window: " in l and not want_log.match(l) for l in stderr):
            problems.append("other window log lines beside it")
    sock.close()
    for p in problems:
        print(f"FAIL: {what}: {p}")
    if not problems:
        print(f"ok: {what}")
    return not problems


results = [run("a hello of this protocol", 1), run("a hello of protocol 2", 2), run("a hello without a version", None)]
sys.exit(0 if all(results) else 1)
