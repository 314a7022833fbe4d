"""Driving Wine's system tray under Xvfb with xdotool: the icon, its menu,
screenshots. Shared by the tray's own end-to-end test and the program's."""
import subprocess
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


def tray_shown():
    return find_windows("--onlyvisible", "--name", "Wine System Tray")


def tray_icon(limit=20.0):
    """The first icon of the tray, a square at its left end: its centre, and
    the tray's geometry."""
    tray = wait_for("Wine's system tray", tray_shown, limit)[0]
    x, y, w, h = geometry(tray)
    return (x + h // 2, y + h // 2), (x, y, w, h)


def menu_window(program_file):
    """The open popup menu of the program whose file is `program_file`."""
    for window in find_windows("--onlyvisible", "--class", program_file):
        x, y, w, h = geometry(window)
        if w > 40 and h > 40:
            return (x, y, w, h)
    return None


def screenshot(path, width, height):
    run("import", "-window", "root", "-crop", f"{width}x{height}+0+0", "+repage", path)
    print(f"screenshot: {path}")


def choose(icon, item, program_file, shot_path=None, fractions=ITEM_FRACTIONS):
    """Right-clicks the icon and clicks `item` in its menu; with `shot_path`,
    screenshots the open menu first."""
    run("xdotool", "mousemove", str(icon[0]), str(icon[1]), "click", "3")
    x, y, w, h = wait_for("the tray menu", lambda: menu_window(program_file))
    if shot_path:
        time.sleep(0.5)
        screenshot(shot_path, x + w + 20, y + h + 20)
    run("xdotool", "mousemove", str(x + w // 2), str(y + int(h * fractions[item])), "click", "1")
