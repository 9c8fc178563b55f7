"""Reads Vimar's main window as a screen reader does (AT-SPI) and checks what a person can use right after
start: the nine image commands greyed, every other command and the six toolbar buttons available, each
button described by its hint, the progress bar at 0."""
import sys
import time

import pyatspi
from atspi_tree import walk

IMAGE_COMMANDS = {"Save Image As...", "Watermark", "Button", "Effects", "Copy", "Tile Background",
                  "Web Effects", "Resize", "Undo"}
OTHER_COMMANDS = {"File", "Open Image", "Open Movie", "Browse Images", "Exit", "Edit", "Help", "Help File",
                  "About"}
BUTTONS = ["Open Image", "Save Image", "Browse Images", "Special Effects Editor", "Play Movie", "Exit"]


def find_app():
    for _ in range(50):
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.name == "Vimar":
                return app
        time.sleep(0.2)
    return None


app = find_app()
if app is None:
    print("FAIL: Vimar is not on the accessibility bus")
    sys.exit(1)

failures = []
menu_items, buttons, bars = {}, [], []
for node in walk(app):
    role = node.getRoleName()
    enabled = node.getState().contains(pyatspi.STATE_ENABLED)
    if role == "menu item":
        menu_items[node.name] = enabled
    elif role == "push button":
        buttons.append((node.name, node.description, enabled))
    elif role == "progress bar":
        bars.append(node.queryValue().currentValue)

for name in IMAGE_COMMANDS:
    if menu_items.get(name, True):
        failures.append(f"menu item {name!r} should be greyed, is {menu_items.get(name)}")
for name in OTHER_COMMANDS:
    if not menu_items.get(name, False):
        failures.append(f"menu item {name!r} should be available, is {menu_items.get(name)}")
if [b[0] for b in buttons] != BUTTONS:
    failures.append(f"toolbar buttons {[b[0] for b in buttons]}")
for name, description, enabled in buttons:
    if description != name or not enabled:
        failures.append(f"button {name!r}: description {description!r}, enabled {enabled}")
if bars != [0.0]:
    failures.append(f"progress bars {bars}")

print(f"{len(menu_items)} menu items, {len(buttons)} buttons, progress {bars}")
for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
