#!/usr/bin/env bash
# The first Open Image of a run names a file that does not exist: under Xvfb with a window manager the image
# window still appears, titled with the name, centred, and wide enough for its title bar's buttons; the next
# open of a real picture gives the window that picture's size, keeping its left and top as every open into a
# visible image window does.
# Exit 77 (skipped) when Xvfb, openbox or xdotool are not installed.
set -euo pipefail
vimar=$1
source "$(dirname "$0")/checks.sh"
require_tools xvfb-run openbox xwininfo xprop xdotool python3
python3 "$here/make_bmp.py" "$work" real.bmp 320 240

in_session "$vimar" <<'INNER'
open_image "$work/nowhere.jpg"
wait_for nowhere.jpg
sleep 1 # let the frame settle
read -r ow oh left top cw ch < <(outer nowhere.jpg)
echo "missing file: client ${cw}x${ch}, outer ${ow}x${oh} at $left, $top"
[[ "$cw $ch" == "160 1" ]] || { echo "FAIL: expected the smallest client area a title bar allows, 160 x 1"; exit 1; }
expected="$(((1024 - ow) / 2)) $(((768 - oh) / 2))"
[[ "$left $top" == "$expected" ]] || { echo "FAIL: outer rectangle not centred: expected $expected"; exit 1; }

open_image "$work/real.bmp"
wait_for real.bmp
sleep 1
read -r _ _ left2 top2 cw ch < <(outer real.bmp)
echo "real picture: client ${cw}x${ch} at $left2, $top2"
[[ "$cw $ch" == "320 240" ]] || { echo "FAIL: client area is not the picture's 320 x 240"; exit 1; }
[[ "$left2 $top2" == "$left $top" ]] || { echo "FAIL: the open moved the visible window"; exit 1; }
echo "PASS"
INNER
