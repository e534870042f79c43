#!/usr/bin/python3
"""Reads the program's window through the accessibility bus, as a screen reader does.

    accessibility_probe.py TITLE SECONDS INTERVAL

Finds the window named TITLE (up to 30 s), prints "found", then every INTERVAL seconds for
SECONDS asks the program for the window's place and its children's names and states, and prints
the slowest answer in milliseconds; last, the texts of the window's labels as they then are, one
line, joined by "|". Each read is a call the program answers itself, so a window that handles no
message answers late. Exits 1 when the window is not found."""
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def find_window(title):
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            application = desktop.get_child_at_index(i)
            for j in range(application.get_child_count() if application else 0):
                window = application.get_child_at_index(j)
                if window is not None and window.get_name() == title:
                    return window
        time.sleep(0.2)
    return None


def read_once(window):
    window.clear_cache()
    window.get_extents(Atspi.CoordType.SCREEN)
    for i in range(window.get_child_count()):
        child = window.get_child_at_index(i)
        if child is not None:
            child.clear_cache()
            child.get_name()
            child.get_state_set()


def label_texts(node, depth=0):
    texts = []
    for i in range(node.get_child_count() if depth < 8 else 0):
        child = node.get_child_at_index(i)
        if child is None:
            continue
        child.clear_cache()
        if child.get_role() == Atspi.Role.LABEL:
            texts.append(child.get_name())
        texts += label_texts(child, depth + 1)
    return texts


def main():
    title, seconds, interval = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
    Atspi.set_timeout(60000, 60000)
    window = find_window(title)
    if window is None:
        print("window not found on the accessibility bus", file=sys.stderr)
        return 1
    read_once(window)
    print("found", flush=True)
    worst = 0.0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        started = time.monotonic()
        read_once(window)
        worst = max(worst, time.monotonic() - started)
        time.sleep(interval)
    print(int(worst * 1000), flush=True)
    print("|".join(label_texts(window)), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
