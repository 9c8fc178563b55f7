#!/usr/bin/env bash
# The toolbar's Exit pressed inside each long operation (a load, a save, an effect), including one that then
# fails: the program must end within a second, with status 0, and no box may open after the Exit. Under Xvfb
# with openbox. Each case opens a 24-megapixel picture. gdb holds the whole program still at a chosen point
# inside the operation (stop_inside.py): at its progress report of 20 % or more, at the box a failed load is
# about to show, or inside a write to the file being saved, which is then made to fail with "No space left on
# device". The Exit click is queued while it stands there, so it lands inside the operation however fast or
# loaded the machine is: nothing here waits on the clock for the program. A control without Exit shows the
# failed save's box, so the failing path is really taken.
#   exit_during_work.sh VIMAR EFFECTS_MODULE
# Exit 77 (skipped) when a tool is missing, off x86-64 (a failed write is made through its registers), or where
# the kernel lets only a program's ancestors attach a debugger.
set -euo pipefail
vimar=$1
effects=$2
source "$(dirname "$0")/checks.sh"
require_tools xvfb-run openbox xwininfo xprop xdotool gdb python3
[[ "$(uname -m)" == x86_64 ]] || { echo "SKIP: the failed write is made through x86-64 registers"; exit 77; }
# gdb is not an ancestor of the program: where Yama lets only ancestors (scope 1) or no one attach, it cannot.
scope=$(cat /proc/sys/kernel/yama/ptrace_scope 2>/dev/null || echo 0)
((scope == 0)) || { echo "SKIP: kernel.yama.ptrace_scope is $scope, so gdb cannot hold the program"; exit 77; }
# The web effects are looked for beside the program.
mkdir -p "$work/bin"
cp "$vimar" "$work/bin/vimar"
cp "$effects" "$work/bin/"
python3 "$here/make_png.py" "$work/big.png" 6000 4000
python3 "$here/make_png.py" "$work/bad.png" 6000 4000 damaged

xvfb-run -a -s "-screen 0 1024x768x24" bash -s "$work" "$here" <<'INNER'
set -euo pipefail
work=$1
here=$2
source "$here/x11_windows.sh"
openbox >/dev/null 2>&1 &
wm=$!
app=
gdb=
trap 'kill $gdb $app $wm 2>/dev/null || true' EXIT
sleep 1
failures=0

# The window manager's frame around a window: what the pointer is over, as the display reports it.
frame_of() {
    local id=$1 parent root
    root=$(xwininfo -root | awk '/Window id:/ {print $4}')
    for _ in $(seq 10); do
        parent=$(xwininfo -tree -id "$id" | awk '/Parent window id:/ {print $4}')
        [[ "$parent" == "$root" ]] && break
        id=$parent
    done
    echo $((id))
}

start() {
    "$work/bin/vimar" >"$work/stdout" 2>"$work/stderr" &
    app=$!
    wait_for Vimar
    main=$(frame_of "$(xdotool search --onlyvisible --name '^Vimar$' | head -1)")
    read -r _ _ left top _ _ < <(outer Vimar)
    read -r l _ t _ < <(xprop -name Vimar _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
    x0=$((left + l)) y0=$((top + t)) # the main window's client area
}

# The main window's menu by its keys, once its empty client area has taken the focus.
menu() {
    xdotool mousemove $((x0 + 300)) $((y0 + 200)) click 1
    sleep 0.3
    xdotool key --delay 200 "$@"
}

# The file dialog that is up gets this name.
answer() {
    sleep 1
    xdotool key ctrl+a
    xdotool type --delay 5 "$1"
    xdotool key Return
}

# gdb attaches to the program and holds it at the point stop_inside.py is given; returns once it is armed.
arm() {
    rm -rf "$work/stop"
    mkdir "$work/stop"
    STOP_DIR="$work/stop" STOP_AT="$1" gdb -p "$app" -batch -nx -iex 'set debuginfod enabled off' \
        -x "$here/stop_inside.py" >"$work/gdb.log" 2>&1 &
    gdb=$!
    for _ in $(seq 600); do
        [[ -e "$work/stop/ready" ]] && return 0
        kill -0 "$gdb" 2>/dev/null || break
        sleep 0.1
    done
    echo "FAIL: gdb did not attach:"
    cat "$work/gdb.log"
    exit 1
}

# Waits until the program stands at the armed point; fails the check when it ended or went past.
held() {
    for _ in $(seq 1200); do
        if [[ -e "$work/stop/stopped" ]]; then
            where=$(cat "$work/stop/stopped")
            [[ "$where" == progress* || "$where" == box || "$where" == "write to"* ]] && return 0
            break
        fi
        sleep 0.05
    done
    echo "FAIL ($1): the program was not held inside the operation: ${where:-no stop}"
    cat "$work/gdb.log" "$work/stderr"
    exit 1
}

# A picture opened and its window, as large as the screen, minimized: the main window's toolbar is in sight
# again. The window manager iconifies it on its own time; the toolbar is checked again before each click.
open_aside() {
    picture=$(basename "$1")
    menu alt+f o
    answer "$1"
    wait_for "$picture"
    xdotool search --name "^$picture\$" windowminimize
}

# Presses Exit on the held program, lets it go and waits for it to end: within a second, status 0, and no box
# opened meanwhile; with a second argument, that text on stderr (a failure's message, which no box showed).
exit_now() {
    local name="$1 ($where)" began ended status ms
    # The program stands still, so no window of its own can come over the toolbar any more; one the window
    # manager is still taking aside (the minimized picture, the closed file dialog's frame) is waited for.
    xdotool mousemove $((x0 + 172)) $((y0 + 40)) # the toolbar's Exit
    for _ in $(seq 100); do
        eval "$(xdotool getmouselocation --shell)"
        ((WINDOW == main)) && break
        sleep 0.05
    done
    ((WINDOW == main)) || {
        echo "FAIL ($name): window $(printf 0x%x "$WINDOW") covers the toolbar's Exit"
        xwininfo -root -tree
        exit 1
    }
    xdotool click 1
    began=$(date +%s%N)
    touch "$work/stop/go"
    for _ in $(seq 300); do
        kill -0 "$app" 2>/dev/null || break
        xwininfo -name Error >/dev/null 2>&1 && { echo "FAIL ($name): a box opened after Exit"; break; }
        sleep 0.01
    done
    ended=$(date +%s%N)
    wait "$gdb" || true
    ms=$(((ended - began) / 1000000))
    if kill -0 "$app" 2>/dev/null; then
        echo "FAIL ($name): still running $ms ms after Exit"
        kill -9 "$app"
        failures=$((failures + 1))
        return
    fi
    status=0
    wait "$app" || status=$?
    if ((status != 0 || ms > 1000)); then
        echo "FAIL ($name): ended with status $status after $ms ms"
        failures=$((failures + 1))
    else
        echo "ok ($name): ended $ms ms after Exit"
    fi
    [[ -z "${2:-}" ]] || grep -q "$2" "$work/stderr" || {
        echo "FAIL ($name): no '$2' on stderr"
        cat "$work/stderr"
        failures=$((failures + 1))
    }
}

# The file being saved, among the program's open files: it may have no name yet (then shown as #NUMBER).
saving="^${work//./\\.}/(#|out\\.)"

# --- loads: one that goes on, and one that fails halfway, with Exit pressed just before its box.
start
arm "progress 20 95"
menu alt+f o
answer "$work/big.png"
held "load of big.png"
exit_now "load of big.png"

start
arm box
menu alt+f o
answer "$work/bad.png"
held "load of bad.png"
exit_now "load of bad.png, failing" "^vimar: "

# --- saves: one that goes on, and one whose next write fails: Exit is pressed while the program is in that
# write, so the click is still queued when the failure comes.
for target in "$work/out.png" "$work/out.tif"; do
    start
    open_aside "$work/big.png"
    arm "progress 20 95"
    menu alt+f s
    answer "$target"
    held "save to $(basename "$target")"
    exit_now "save to $(basename "$target")"

    start
    open_aside "$work/big.png"
    arm "failing-write 20 95 $saving"
    menu alt+f s
    answer "$target"
    held "save to $(basename "$target"), failing"
    exit_now "save to $(basename "$target"), failing" "No space left on device"
done

# The control: the same failure without Exit opens the failure's box.
start
open_aside "$work/big.png"
arm "failing-write 20 95 $saving"
menu alt+f s
answer "$work/out.tif"
held "control"
touch "$work/stop/go"
wait "$gdb" || true
wait_for Error
echo "ok (control): without Exit, the failed save shows its box"
kill "$app"
wait "$app" || true

# --- an effect: Tile Background, from Web Effects, held at its progress report.
start
open_aside "$work/big.png"
arm "progress 20 95"
menu alt+e w Down Return
held "Tile Background effect"
exit_now "Tile Background effect"

((failures == 0)) && echo PASS
exit $((failures > 0))
INNER
