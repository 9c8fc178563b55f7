"""Reads the browser window as a screen reader does (AT-SPI), then uses it so: every filled cell is an item
named after its file (each name also there as text), with a default action that shows the file over the whole
screen; the scroll bar reports its value and the status line its text; the folder's caption carries the whole
path yet ends before the "BMP Files Only" box, which a click at its place toggles.
Arguments: the folder browsed (with its trailing slash), then the file names it holds, in the browser's order."""
import os
import subprocess
import sys
import time

import pyatspi

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "realwindow"))
from atspi_tree import walk  # noqa: E402

folder, names = sys.argv[1], sys.argv[2:]


def vimar():
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == "Vimar":
            return app
    return None


def find_window(name):
    for _ in range(50):
        app = vimar()
        for window in app or []:  # the top-level windows
            if window is not None and window.name == name and window.getState().contains(pyatspi.STATE_SHOWING):
                return window
        time.sleep(0.2)
    return None


def extents(node):
    return node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)


window = find_window("Browser")
if window is None:
    print("FAIL: no Browser window on the accessibility bus")
    sys.exit(1)
cells, texts, bars, boxes, folder_labels = [], [], [], [], []
for node in walk(window):
    if not node.getState().contains(pyatspi.STATE_SHOWING):
        continue  # hidden widgets (the cells' own idle scroll bars, empty cells) are not read out
    role = node.getRoleName()
    if role == "label":
        texts.append(node.name)
        if node.name == folder:
            folder_labels.append(node)
    elif role == "scroll bar":
        bars.append((node.name, node.queryValue().currentValue))
    elif role == "check box":
        boxes.append(node)
    elif role == "list item":
        cells.append(node)
print("cells:", [(c.name, c.queryAction().getName(0) if c.queryAction().nActions else None) for c in cells])
print("texts:", texts)
print("scroll bars:", bars)
failures = []
if [c.name for c in cells] != names:
    failures.append(f"cells named {[c.name for c in cells]}, expected {names}")
for cell in cells:
    action = cell.queryAction()
    if action.nActions < 1 or action.getName(0) != "Press":
        failures.append(f"cell {cell.name!r} has no default action")
for name in names:
    if name not in texts:
        failures.append(f"no text {name!r}")
if not any(t.endswith("Total Images - Double Click to View Full Size") for t in texts):
    failures.append("no status line")
if bars != [("Rows", 0.0)]:
    failures.append(f"scroll bars {bars}")

# The folder's caption: the whole path, ending left of the box.
box = next((b for b in boxes if b.name == "BMP Files Only"), None)
if box is None or len(folder_labels) != 1:
    failures.append(f"no check box ({box}) or no caption named {folder!r} ({len(folder_labels)})")
else:
    label, b = extents(folder_labels[0]), extents(box)
    print(f"caption {label.x},{label.y} {label.width}x{label.height}; box {b.x},{b.y} {b.width}x{b.height}")
    if label.x + label.width > b.x:
        failures.append("the folder's caption runs into the check box")

# The first cell's default action shows its file over the whole screen; the window manager closes it.
if cells and not failures:
    cells[0].queryAction().doAction(0)
    if find_window("FullSlide") is None:
        failures.append("the default action of a cell showed no full-screen view")
    else:
        subprocess.run(["xdotool", "key", "alt+F4"], check=True)
        for _ in range(50):
            if find_window("Browser") and not any(w.name == "FullSlide" and w.getState().contains(
                    pyatspi.STATE_SHOWING) for w in vimar()):
                break
            time.sleep(0.2)
        time.sleep(0.5)

# A click at the box's place toggles it: nothing lies over it.
if box is not None and not failures:
    b = extents(box)
    subprocess.run(["xdotool", "mousemove", str(b.x + 8), str(b.y + b.height // 2), "click", "1"], check=True)
    for _ in range(25):
        if box.getState().contains(pyatspi.STATE_CHECKED):
            break
        time.sleep(0.2)
    else:
        failures.append("a click on the check box did not tick it")

for failure in failures:
    print("FAIL:", failure)
if not failures:
    print("PASS")
sys.exit(1 if failures else 0)
