"""A program and the processes it started (WebKit's web and network
processes, the sandbox helpers), measured from /proc: memory from
smaps_rollup and CPU time from stat, summed over the whole tree.
"""

import os
import re


def children(pid):
    out = []
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return out
    for task in tasks:
        try:
            with open(f"/proc/{pid}/task/{task}/children") as f:
                out += [int(c) for c in f.read().split()]
        except OSError:
            pass
    return out


def tree(pid):
    """The pid and all its descendants."""
    pids, todo = [], [pid]
    while todo:
        p = todo.pop()
        pids.append(p)
        todo += children(p)
    return pids


def memory_kib(pid):
    """(PSS, RSS) in KiB summed over the process tree."""
    pss = rss = 0
    for p in tree(pid):
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                text = f.read()
        except OSError:
            continue
        pss += int(re.search(r"^Pss:\s+(\d+)", text, re.M).group(1))
        rss += int(re.search(r"^Rss:\s+(\d+)", text, re.M).group(1))
    return pss, rss


def cpu_seconds(pid):
    """User + system CPU time in seconds, summed over the live process tree
    (each process with its reaped children)."""
    ticks = 0
    for p in tree(pid):
        try:
            with open(f"/proc/{p}/stat") as f:
                text = f.read()
        except OSError:
            continue
        # Fields after the command name, which may hold spaces: state is 3rd.
        fields = text[text.rindex(")") + 2 :].split()
        utime, stime, cutime, cstime = (int(x) for x in fields[11:15])
        ticks += utime + stime + cutime + cstime
    return ticks / os.sysconf("SC_CLK_TCK")
