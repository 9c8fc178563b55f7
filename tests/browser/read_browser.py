"""Reads the browser window as a screen reader does (AT-SPI): every filled cell's picture is named after its
file, each name is also there as text, the scroll bar reports its value and the status line its text.
Arguments: the file names the folder holds, in the browser's order."""
import sys
import time

import pyatspi

names = sys.argv[1:]


def walk(node):
    yield node
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from walk(child)


def find_window():
    for _ in range(50):
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.name == "Vimar":
                for window in app:  # the top-level windows
                    if window is not None and window.name == "Browser":
                        return window
        time.sleep(0.2)
    return None


window = find_window()
if window is None:
    print("FAIL: no Browser window on the accessibility bus")
    sys.exit(1)
pictures, texts, bars = [], [], []
for node in walk(window):
    if not node.getState().contains(pyatspi.STATE_SHOWING):
        continue  # hidden widgets (the cells' own idle scroll bars, empty cells) are not read out
    role = node.getRoleName()
    if role == "label":
        texts.append(node.name)
    elif role == "scroll bar":
        bars.append((node.name, node.queryValue().currentValue))
    elif node.name in names:
        pictures.append((node.name, role))
print("pictures:", pictures)
print("texts:", texts)
print("scroll bars:", bars)
failures = []
if [p[0] for p in pictures] != names:
    failures.append(f"cells named {[p[0] for p in pictures]}, expected {names}")
for name in names:
    if name not in texts:
        failures.append(f"no text {name!r}")
if not any(t.endswith("Total Images - Double Click to View Full Size") for t in texts):
    failures.append("no status line")
if bars != [("Rows", 0.0)]:
    failures.append(f"scroll bars {bars}")
for failure in failures:
    print("FAIL:", failure)
if not failures:
    print("PASS")
sys.exit(1 if failures else 0)
