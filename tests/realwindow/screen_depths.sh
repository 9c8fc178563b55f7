#!/usr/bin/env bash
# Screens of 8, 15, 16 and 30 bits per pixel under Xvfb with openbox. Where Qt can draw (15 bits and up) the
# program works: its main window comes up, File > Open Image shows the file dialog, and File > Exit ends it
# with status 0. On 8 bits it draws nothing of its own: it says so on stderr and in a box captioned Vimar,
# and once the box is closed it ends with status 1, never by a signal.
# Exit 77 (skipped) when Xvfb, openbox or xdotool are not installed.
set -euo pipefail
vimar=$1
source "$(dirname "$0")/checks.sh"
require_tools xvfb-run openbox xwininfo xprop xdotool

# Runs the script on standard input on a screen of $1 bits per pixel, with openbox; the script starts
# $vimar itself, to read its exit status.
on_screen() {
    {
        echo 'set -euo pipefail'
        echo "work=$(printf %q "$work") vimar=$(printf %q "$vimar")"
        echo "source $(printf %q "$here/x11_windows.sh")"
        echo 'openbox >/dev/null 2>&1 & wm=$!; trap "kill $wm 2>/dev/null || true" EXIT; sleep 1'
        cat <<'ENDED'
# Waits up to $2 seconds for process $1 to end; fails if it does not.
ended() {
    for _ in $(seq $(($2 * 5))); do
        kill -0 "$1" 2>/dev/null || return 0
        sleep 0.2
    done
    kill -9 "$1"
    echo "FAIL: still running $2 s later"
    exit 1
}
ENDED
        cat
    } | xvfb-run -a -s "-screen 0 1024x768x$1" bash -s
}

for depth in 15 16 30; do
    echo "== $depth bits per pixel"
    on_screen "$depth" <<'INNER'
"$vimar" >"$work/out" 2>&1 &
app=$!
wait_for Vimar
open_image "$work/nothing-here.png" # the file dialog comes up, takes a name, and goes
wait_for nothing-here.png
xdotool mousemove 500 650 click 1
sleep 0.5
xdotool key alt+f
sleep 0.5
xdotool key e # Exit
ended "$app" 10
status=0
wait "$app" || status=$?
[[ $status == 0 ]] || { echo "FAIL: exit status $status"; cat "$work/out"; exit 1; }
echo "works, and File > Exit ends it with status 0"
INNER
done

echo "== 8 bits per pixel"
on_screen 8 <<'INNER'
"$vimar" >"$work/out" 2>"$work/err" &
app=$!
wait_for Vimar
sleep 0.5
xdotool search --name '^Vimar$' windowactivate --sync 2>/dev/null || true
xdotool key Return
ended "$app" 5
status=0
wait "$app" || status=$?
cat "$work/err"
[[ $status == 1 ]] || { echo "FAIL: exit status $status, expected 1"; exit 1; }
grep -q "bits per pixel" "$work/err" || { echo "FAIL: nothing on stderr about the screen's depth"; exit 1; }
echo "refused, said so, and ended with status 1"
INNER
echo "PASS"
