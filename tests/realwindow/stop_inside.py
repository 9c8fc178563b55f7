# Run by gdb attached to the program (gdb -p PID -batch -x stop_inside.py): holds the whole program still at
# a chosen point inside a long operation while the check presses Exit, so that the click is queued there
# however fast or loaded the machine is. The handshake is by files in $STOP_DIR: "ready" once the stop is
# armed, "stopped" (its first line says where) once the program stands still there, and the check's "go"
# lets it run on. $STOP_AT says where:
#   progress LOW HIGH   the progress bar set to a value from LOW to below HIGH
#   box                 a message box about to open
#   failing-write LOW HIGH PATTERN
#                       once the progress bar reached LOW, the next write to the open file whose name
#                       matches PATTERN (a regular expression): that write fails with "No space left on
#                       device" after the check's "go" (x86-64 only: the registers of the system call)
# When the program ends before the stop, "stopped" says "ended" and nothing waits for "go".
import os
import re
import time

import gdb

folder = os.environ["STOP_DIR"]
where = os.environ["STOP_AT"].split()
pid = gdb.selected_inferior().pid
ENOSPC = 28


def note(name, text=""):
    with open(os.path.join(folder, name + ".part"), "w") as out:
        out.write(text + "\n")
    os.rename(os.path.join(folder, name + ".part"), os.path.join(folder, name))


def running():
    return gdb.selected_inferior().pid != 0


def go_on():
    """Runs the program until its next stop; false when it ended instead."""
    gdb.execute("continue", to_string=True)
    return running()


def wait_for_go():
    while not os.path.exists(os.path.join(folder, "go")):
        time.sleep(0.01)


def progress_stop(low, high):
    stop = gdb.Breakpoint("TProgressBar::SetPosition", internal=True)
    stop.condition = f"position >= {low} && position < {high}"
    return stop


gdb.execute("set pagination off")
# Signals the program gets (a child that ended, a broken pipe) are its own business.
gdb.execute("handle all nostop noprint pass")
kind = where[0]
if kind == "progress":
    stop = progress_stop(int(where[1]), int(where[2]))
elif kind == "box":
    stop = gdb.Breakpoint("ShowMessageBox", internal=True)
elif kind == "failing-write":
    stop = progress_stop(int(where[1]), int(where[2]))
else:
    raise SystemExit(f"unknown stop {kind}")
note("ready")
if not go_on():
    note("stopped", "ended")
    raise SystemExit(0)
position = ""
if kind in ("progress", "failing-write"):
    # A condition gdb could not read stops the program too: the value must be seen where it was asked.
    value = int(gdb.parse_and_eval("position"))
    if not int(where[1]) <= value < int(where[2]):
        note("stopped", f"stopped elsewhere: progress {value}")
        gdb.execute("detach")
        raise SystemExit(0)
    position = f"progress {value}"
stop.delete()

if kind == "failing-write":
    pattern = re.compile(where[3])
    fds = [fd for fd in os.listdir(f"/proc/{pid}/fd") if pattern.search(os.readlink(f"/proc/{pid}/fd/{fd}"))]
    if not fds:
        note("stopped", "no file being saved is open")
        gdb.execute("detach")
        raise SystemExit(0)
    gdb.execute("catch syscall write")
    write = gdb.breakpoints()[-1]
    write.condition = f"$rdi == {fds[0]}"
    if not go_on():
        note("stopped", "ended")
        raise SystemExit(0)
    position = f"write to {os.readlink(f'/proc/{pid}/fd/{fds[0]}')}"

note("stopped", position if position else kind)
wait_for_go()
if kind == "failing-write":
    # Into the system with no file, out with the error of a full disk: the program sees the failed write
    # and nothing was written.
    gdb.execute("set $rdi = -1")
    # The return is caught on this thread, whatever its first argument now says.
    write.condition = f"$_thread == {gdb.selected_thread().num}"
    go_on()
    gdb.execute(f"set $rax = {-ENOSPC}")
    write.delete()
gdb.execute("detach")
