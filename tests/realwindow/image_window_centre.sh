#!/usr/bin/env bash
# Open Image through the real menu and file dialog, under Xvfb with a window manager: the image window's
# outer rectangle (frame and title bar included) is centred on the 1024 x 768 screen and its client area is
# the picture's size; a second, smaller picture keeps the window's left and top.
# Exit 77 (skipped) when Xvfb, openbox or xdotool are not installed.
set -euo pipefail
vimar=$1
source "$(dirname "$0")/checks.sh"
require_tools xvfb-run openbox xwininfo xprop xdotool python3
python3 "$here/make_bmp.py" "$work" first.bmp 640 480 second.bmp 300 200

in_session "$vimar" <<'INNER'
open_image "$work/first.bmp"
wait_for first.bmp
sleep 1 # let the frame settle
read -r ow oh left top cw ch < <(outer first.bmp)
echo "first: client ${cw}x${ch}, outer ${ow}x${oh} at $left, $top"
[[ "$cw $ch" == "640 480" ]] || { echo "FAIL: client area is not the picture's 640 x 480"; exit 1; }
expected="$(((1024 - ow) / 2)) $(((768 - oh) / 2))"
[[ "$left $top" == "$expected" ]] || { echo "FAIL: outer rectangle not centred: expected $expected"; exit 1; }

open_image "$work/second.bmp"
wait_for second.bmp
sleep 1
read -r _ _ left2 top2 cw ch < <(outer second.bmp)
echo "second: client ${cw}x${ch} at $left2, $top2"
[[ "$cw $ch" == "300 200" ]] || { echo "FAIL: client area is not the picture's 300 x 200"; exit 1; }
[[ "$left2 $top2" == "$left $top" ]] || { echo "FAIL: the second open moved the window"; exit 1; }
echo "PASS"
INNER
