#!/usr/bin/env bash
# Two monitors of different scale on one X screen, as a laptop beside a 4K monitor: A of 1024 x 768 device
# pixels at scale 1, and B of 2048 x 1536 at scale 2 to its right (RandR 1.5 monitors over one Xvfb screen,
# which Qt takes as two screens; QT_SCREEN_SCALE_FACTORS by name), read back from the screen:
#   two_monitors.sh VIMAR
# The image window of a 600 x 400 picture of random pixels opens on A; moved to B by the window manager it
# is drawn again at B's scale, and back on A at A's: each time its client area is 600 x 400 device pixels
# and holds the file's pixels exactly.
# Exit 77 (skipped) when Xvfb, openbox, xrandr, xdotool or ImageMagick are not installed.
set -euo pipefail
vimar=$1
source "$(dirname "$0")/checks.sh"
require_tools xvfb-run openbox xrandr xwininfo xprop xdotool import convert compare
convert -size 600x400 xc: +noise Random -type TrueColor "BMP3:$work/small.bmp"

{
    echo 'set -euo pipefail'
    echo "work=$(printf %q "$work") vimar=$(printf %q "$vimar")"
    echo "source $(printf %q "$here/x11_windows.sh")"
    cat <<'INNER'
openbox >/dev/null 2>&1 &
wm=$!
sleep 1
# Monitors live as long as a client is connected (openbox): the server forgets them when it resets.
xrandr --setmonitor A 1024/270x768/203+0+0 screen >/dev/null
xrandr --setmonitor B 2048/540x1536/406+1024+0 none >/dev/null
QT_SCREEN_SCALE_FACTORS="A=1;B=2" "$vimar" >/dev/null 2>&1 &
app=$!
trap 'kill $app $wm 2>/dev/null || true' EXIT
wait_for Vimar

client_at() {
    xwininfo -name "$1" | awk '/Absolute upper-left X/ {x = $4} /Absolute upper-left Y/ {y = $4} END {print x, y}'
}
# The client area of the image window on the screen, in device pixels, against the file.
check() { # check WHERE
    local cx cy cw ch d
    read -r _ _ _ _ cw ch < <(outer small.bmp)
    read -r cx cy < <(client_at small.bmp)
    import -window root -crop "${cw}x${ch}+$cx+$cy" +repage "$work/$1.png"
    [[ -n ${VIMAR_SHOTS:-} ]] && cp "$work/$1.png" "$VIMAR_SHOTS/two-monitors-$1.png"
    d=$(compare -metric AE "$work/$1.png" "$work/small.bmp" null: 2>&1 || true)
    echo "image window on $1: client area ${cw}x${ch} device pixels at $cx, $cy; $d of 240000 pixels differ"
    [[ "$cw $ch" == "600 400" ]] || { echo "FAIL: the client area is not the picture's size in device pixels"; exit 1; }
    [[ $d == 0 ]] || { echo "FAIL: the picture is not on the screen pixel for pixel"; exit 1; }
}
# Moves the image window's frame to X, Y (device pixels) as the window manager does, and waits for the
# client area to settle.
move_to() {
    xdotool windowmove "$(xwininfo -name small.bmp | awk '/Window id/ {print $4}')" "$1" "$2"
    sleep 2
}

open_image "$work/small.bmp"
wait_for small.bmp
sleep 2 # past the program's own placing of a new window
check A
move_to 1400 400
check B
move_to 200 150
check A-again
echo "PASS"
INNER
} | xvfb-run -a -s "-screen 0 3072x1536x24" bash -s
