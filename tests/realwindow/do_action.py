"""Does what a screen reader's user does with one of Vimar's controls: its first action, through AT-SPI, where
no keyboard or mouse reaches the program (a Wayland compositor without input devices).

do_action.py ROLE NAME   -- waits until a showing control of that role and name is there, and does its first
                            action (a button's Press)"""
import sys
import time

import pyatspi
from atspi_tree import walk
from gi.repository import GLib


def find(role, name):
    for app in pyatspi.Registry.getDesktop(0):
        if app is None or app.name != "Vimar":
            continue
        for node in walk(app):
            if node.getRoleName() == role and node.name == name and \
                    node.getState().contains(pyatspi.STATE_SHOWING):
                return node
    return None


role, name = sys.argv[1], sys.argv[2]
# A button that opens a modal window (the browser) answers only once that window has closed; the answer is
# not waited for beyond two seconds, and the caller checks what the action did.
pyatspi.setTimeout(2000, -1)
for _ in range(100):
    control = find(role, name)
    if control is not None:
        action = control.queryAction()
        if action.nActions > 0:
            try:
                action.doAction(0)
            except GLib.GError as error:
                if "Did not receive a reply" not in str(error):
                    raise
            sys.exit(0)
    time.sleep(0.2)
print(f"FAIL: no showing {role} named {name} with an action")
sys.exit(1)
