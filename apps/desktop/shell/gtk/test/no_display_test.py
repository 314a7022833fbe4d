#!/usr/bin/python3
"""Without a display the program ends with status 1 and one log line."""

import re
import subprocess
import sys

r = subprocess.run([sys.argv[1]], capture_output=True, text=True, timeout=30)
lines = r.stderr.splitlines()
print("\n".join(f"# stderr: {l}" for l in lines))
pattern = re.compile(r"^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} cannot open display")
problems = []
if r.returncode != 1:
    problems.append(f"status {r.returncode}, want 1")
if len([l for l in lines if pattern.match(l)]) != 1:
    problems.append("want exactly one 'cannot open display' log line")
if "run returned" in r.stdout:
    problems.append("run() must not return normally")
for p in problems:
    print(f"FAIL: {p}")
if not problems:
    print("ok: no display gives status 1 and one log line")
sys.exit(1 if problems else 0)
