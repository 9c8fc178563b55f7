#!/usr/bin/env bash
# The toolbar's Exit pressed inside each long operation (a load, a save, an effect), including one that then
# fails: the program must end within a second, with status 0, and no box may open after the Exit. Under Xvfb
# with openbox. Each case opens a 24-megapixel picture; the program is frozen (SIGSTOP) once its progress bar
# shows the operation halfway, and the Exit click is queued while it stands still: so the click lands inside
# the operation however fast this machine is. A save is made to fail by strace, which makes the next write
# hang a second and then fail with "No space left on device"; Exit is pressed during that second, so the
# click is still queued when the failure comes, as when a user presses Exit while the program is busy. A
# control without Exit shows that failure's box, so the failing path is really taken.
#   exit_during_work.sh VIMAR EFFECTS_MODULE
# Exit 77 (skipped) when a tool is missing.
set -euo pipefail
vimar=$1
effects=$2
source "$(dirname "$0")/checks.sh"
require_tools xvfb-run openbox xwininfo xprop xdotool import strace python3
# The web effects are looked for beside the program.
mkdir -p "$work/bin"
cp "$vimar" "$work/bin/vimar"
cp "$effects" "$work/bin/"
python3 "$here/make_png.py" "$work/big.png" 6000 4000
python3 "$here/make_png.py" "$work/bad.png" 6000 4000 damaged

xvfb-run -a -s "-screen 0 1024x768x24" bash -s "$work" "$here" <<'INNER'
set -euo pipefail
work=$1
source "$2/x11_windows.sh"
openbox >/dev/null 2>&1 &
wm=$!
app=
trap 'kill -CONT $app 2>/dev/null || true; kill $app $wm 2>/dev/null || true' EXIT
sleep 1
failures=0

start() {
    "$work/bin/vimar" >"$work/stdout" 2>"$work/stderr" &
    app=$!
    wait_for Vimar
    read -r _ _ left top cw ch < <(outer Vimar)
    read -r l _ t _ < <(xprop -name Vimar _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
    x0=$((left + l)) y0=$((top + t)) # the main window's client area
    empty=$(bar 4)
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

# The colours of the progress bar along the bottom of the main window at these points from its left, read
# from the screen in one go.
bar() {
    local points=" $* "
    import -window root -crop "${cw}x1+$x0+$((y0 + ch - 8))" -depth 8 txt:- |
        awk -F'[,:]' -v p="$points" 'index(p, " " $1 " ") { split($0, f, " "); print f[3] }'
}

# Whether the progress bar is partly filled, under $most per cent: its left end filled, the point at $most %
# as when empty. The program, frozen after the bar was drawn, is at most a few per cent further on; a load
# (most=60) is then still far from mapping the image window over the toolbar.
halfway() {
    local left middle
    # A window mapped but not drawn yet shows what was beneath it: the picture's window, once up, covers
    # the bar however it looks.
    xwininfo -name "$picture" 2>/dev/null | grep -q IsViewable && return 1
    read -r left middle < <(bar 4 $((cw * most / 100 - 1)) | tr '\n' ' ')
    [[ "$left" != "$empty" && "$middle" == "$empty" ]]
}

# Freezes the program once its progress bar shows the operation under way; fails the case otherwise.
freeze_halfway() {
    for _ in $(seq 400); do
        kill -STOP "$app" || { echo "the program has gone:"; cat "$work/stderr"; return 1; }
        # The window manager maps a window the program asked for just before it froze a moment later.
        sleep 0.15
        halfway && return 0
        kill -CONT "$app"
    done
    return 1
}

# A picture opened and its window, as large as the screen, minimized: the main window's toolbar and
# progress bar are in sight again.
open_aside() {
    picture=$(basename "$1")
    menu alt+f o
    answer "$1"
    wait_for "$(basename "$1")"
    sleep 0.5
    xdotool search --name "^$(basename "$1")\$" windowminimize
    sleep 0.5
}

# Presses Exit on the frozen program, lets it go and waits for it to end: within a second, status 0,
# and no box opened meanwhile.
exit_now() {
    local name=$1 began ended status most=${3:-1000}
    # A load may have shown its picture's window, as large as the screen, over the toolbar before it froze:
    # the window manager takes it aside without the frozen program's help.
    if xwininfo -name "$picture" 2>/dev/null | grep -q IsViewable; then
        xdotool search --name "^$picture\$" windowminimize
        sleep 0.3
    fi
    began=$(date +%s%N)
    xdotool mousemove $((x0 + 172)) $((y0 + 40)) click 1 # the toolbar's Exit
    sleep 0.2                                           # the click is in the program's queue
    kill -CONT "$app" 2>/dev/null || true # it may have ended already, when it was not frozen
    for _ in $(seq 300); do
        kill -0 "$app" 2>/dev/null || break
        xwininfo -name Error >/dev/null 2>&1 && { echo "FAIL ($name): a box opened after Exit"; break; }
        sleep 0.01
    done
    ended=$(date +%s%N)
    if kill -0 "$app" 2>/dev/null; then
        echo "FAIL ($name): still running $(((ended - began) / 1000000)) ms after Exit"
        kill -9 "$app"
        failures=$((failures + 1))
        return
    fi
    status=0
    wait "$app" || status=$?
    local ms=$(((ended - began) / 1000000))
    if ((status != 0 || ms > most + 200)); then # the 200 ms the click waits in the frozen program's queue
        echo "FAIL ($name): ended with status $status after $ms ms"
        failures=$((failures + 1))
    else
        echo "ok ($name): ended $ms ms after Exit"
    fi
    [[ -z "$2" ]] || grep -q "$2" "$work/stderr" || {
        echo "FAIL ($name): no '$2' on stderr"
        failures=$((failures + 1))
    }
}

# From now on every write to the file being saved fails with "No space left on device" after hanging for a
# second in the system, as a write to a full network disk may: strace injects both, into that
# file only. The file may have no name yet (O_TMPFILE): it is found among the program's open files.
disk_full() {
    local fd file=
    for fd in /proc/"$app"/fd/*; do
        [[ "$(readlink "$fd")" == "$work"/out.* || "$(readlink "$fd")" == "$work"/#* ]] && file=$(readlink "$fd")
    done
    [[ -n "$file" ]] || { echo "FAIL: the file being saved is not open"; exit 1; }
    file=${file% (deleted)} # how the system shows a file without a name; strace matches it without
    # The main thread only (no -f), which is the one that writes the file: a traced thread stops at every
    # write, and Qt's thread that reads the display must stay free to pass the click on meanwhile.
    strace -qq -o /dev/null -p "$app" -P "$file" -e trace=write -e inject=write:error=ENOSPC:delay_enter=1000000 &
    sleep 0.5
}

# --- loads
most=60
for file in big.png bad.png; do
    start
    picture=$file
    menu alt+f o
    answer "$work/$file"
    freeze_halfway || { echo "FAIL (load $file): no progress seen"; exit 1; }
    exit_now "load of $file" ""
done

most=95
# --- saves: one that would succeed, and one whose next write hangs and fails: Exit is pressed while the
# program waits in that write, so the click is still queued when the failure comes.
for target in "$work/out.png" "$work/out.tif"; do
    for fails in no yes; do
        start
        open_aside "$work/big.png"
        menu alt+f s
        answer "$target"
        freeze_halfway || { echo "FAIL (save $target): no progress seen"; exit 1; }
        if [[ $fails == yes ]]; then
            disk_full
            kill -CONT "$app"
            sleep 0.3 # into the write that hangs
            # Half a second of the second allowed goes by in that write, after the click.
            exit_now "save to $(basename "$target"), failing" "No space left on device" 1500
        else
            exit_now "save to $(basename "$target")" ""
        fi
    done
done

# The control: the same failure without Exit opens the failure's box.
start
open_aside "$work/big.png"
menu alt+f s
answer "$work/out.tif"
freeze_halfway || { echo "FAIL (control): no progress seen"; exit 1; }
disk_full
kill -CONT "$app"
wait_for Error
echo "ok (control): without Exit, the failed save shows its box"
kill "$app"
wait "$app" || true

# --- an effect: Tile Background, from Web Effects. Its progress has not been seen on the bar here, so the
# program is frozen a moment after the command instead: the click may land just after the effect.
start
open_aside "$work/big.png"
menu alt+e w Down Return
sleep 0.05
kill -STOP "$app"
exit_now "Tile Background effect (Exit right after the command)" ""

((failures == 0)) && echo PASS
exit $((failures > 0))
INNER
