#!/usr/bin/python3
"""Reads and works the program's windows through the accessibility bus, as a screen reader does.

    accessibility_probe.py TITLE SECONDS INTERVAL
    accessibility_probe.py press TITLE NAME
    accessibility_probe.py texts TITLE

The first form finds the window named TITLE (up to 30 s), prints "found", then every INTERVAL
seconds for SECONDS asks the program for the window's place and its children's names and states,
and prints the slowest answer in milliseconds; last, the texts of the window's labels as they then
are, one line, joined by "|". Each read is a call the program answers itself, so a window that
handles no message answers late.

"press" does the first action (press, toggle) of the enabled control or menu command named NAME
in the window named TITLE (a box's caption too), as a screen reader's user does, and returns once
the program has answered the call; it exits 1 when no such control is enabled there. "texts"
prints every name in the window and every line of its text fields (the log), one a line. Each
form waits up to 30 s for the window to be there, and exits 1 when it is not."""
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def windows():
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        application = desktop.get_child_at_index(i)
        for j in range(application.get_child_count() if application else 0):
            window = application.get_child_at_index(j)
            if window is not None:
                yield window


def find_window(title, seconds=30):
    deadline = time.monotonic() + seconds
    while True:
        for window in windows():
            if window.get_name() == title:
                return window
        if time.monotonic() >= deadline:
            return None
        time.sleep(0.2)


def read_once(window):
    window.clear_cache()
    window.get_extents(Atspi.CoordType.SCREEN)
    for i in range(window.get_child_count()):
        child = window.get_child_at_index(i)
        if child is not None:
            child.clear_cache()
            child.get_name()
            child.get_state_set()


def descendants(node, depth=0):
    for i in range(node.get_child_count() if depth < 12 else 0):
        child = node.get_child_at_index(i)
        if child is None:
            continue
        child.clear_cache()
        yield child
        yield from descendants(child, depth + 1)


def label_texts(window):
    return [node.get_name() for node in descendants(window) if node.get_role() == Atspi.Role.LABEL]


def all_texts(window):
    texts = []
    for node in descendants(window):
        if node.get_name():
            texts.append(node.get_name())
        if node.get_role() == Atspi.Role.TEXT and "Text" in node.get_interfaces():
            texts += Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node)).splitlines()
    return texts


def press(window, name):
    """The first action of the first enabled control named NAME: whether there was one."""
    for node in descendants(window):
        if (node.get_name() == name and "Action" in node.get_interfaces() and Atspi.Action.get_n_actions(node) > 0
                and node.get_state_set().contains(Atspi.StateType.ENABLED)):
            Atspi.Action.do_action(node, 0)
            return True
    return False


def probe(title, seconds, interval):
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


def main():
    Atspi.set_timeout(60000, 60000)
    if sys.argv[1] in ("press", "texts"):
        window = find_window(sys.argv[2])
        if window is None:
            print(f"no window {sys.argv[2]!r} on the accessibility bus", file=sys.stderr)
            return 1
        if sys.argv[1] == "texts":
            print("\n".join(all_texts(window)), flush=True)
            return 0
        if not press(window, sys.argv[3]):
            print(f"nothing enabled named {sys.argv[3]!r} to press in {sys.argv[2]!r}", file=sys.stderr)
            return 1
        return 0
    return probe(sys.argv[1], float(sys.argv[2]), float(sys.argv[3]))


if __name__ == "__main__":
    sys.exit(main())
