"""Reads Vimar's top-level windows as a screen reader does (AT-SPI).

read_windows.py list                -- prints every showing top-level window: role, name
read_windows.py expect NAME ROLE    -- waits until a showing top-level window of that name is there, and
                                       fails unless one of that name has the role ROLE"""
import sys
import time

import pyatspi


def vimar():
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == "Vimar":
            return app
    return None


def showing_windows():
    app = vimar()
    if app is None:
        return []
    found = []
    for i in range(app.childCount):
        window = app.getChildAtIndex(i)
        if window is not None and window.getState().contains(pyatspi.STATE_SHOWING):
            found.append((window.getRoleName(), window.name, window))
    return found


if sys.argv[1] == "list":
    for role, name, _ in showing_windows():
        print(f"{role}: {name}")
    sys.exit(0)

name, role = sys.argv[2], sys.argv[3]
for _ in range(50):
    matches = [w for w in showing_windows() if w[1] == name]
    if matches:
        break
    time.sleep(0.2)
else:
    print(f"FAIL: no window named {name!r}; showing: {[(r, n) for r, n, _ in showing_windows()]}")
    sys.exit(1)
roles = [r for r, _, _ in matches]
print(f"{name}: {', '.join(roles)}")
if role not in roles:
    print(f"FAIL: {name!r} is {roles}, expected {role!r}")
    sys.exit(1)
