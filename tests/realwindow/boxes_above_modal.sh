#!/usr/bin/env bash
# A message box opens above the modal window that is up when it comes, not beneath it: under Xvfb with
# openbox, read from the window manager's stacking order,
#   - ticking "BMP Files Only" in the browser, in a folder that holds a damaged BMP;
#   - double-clicking an unreadable folder in the directory chooser;
#   - pressing "Change Dir..." once the browser's own folder has become unreadable;
# each box is the topmost window, with the browser or the chooser right beneath it, and closing it by the
# keyboard gives that window back.
# The browser starts in the program's folder, so the program runs from a copy in the check's folder; as
# root it runs without the capabilities that read any folder, so that a folder of mode 000 is unreadable.
# Exit 77 (skipped) when Xvfb, openbox or xdotool are not installed.
set -euo pipefail
vimar=$1
source "$(dirname "$0")/checks.sh"
require_tools xvfb-run openbox xwininfo xprop xdotool python3 setpriv
trap 'chmod -R u+rwx "$work"; rm -rf "$work"' EXIT # the folders locked below included
mkdir "$work/pics" "$work/pics/locked"
cp "$vimar" "$work/pics/vimar"
python3 "$here/make_bmp.py" "$work/pics" good.bmp 64 48
printf 'BM\x00\x00\x00\x00\x00\x00\x00\x00\x36\x00\x00\x00garbage, not a bitmap header' >"$work/pics/bad.bmp"
chmod 000 "$work/pics/locked"
cat >"$work/run-vimar" <<EOF
#!/bin/sh
if [ "\$(id -u)" = 0 ]; then
    exec setpriv --bounding-set=-dac_override,-dac_read_search "$work/pics/vimar"
fi
exec "$work/pics/vimar"
EOF
chmod +x "$work/run-vimar"
# The row of "locked" in the chooser's folder list: one row for "/" and one for each folder down to pics.
IFS=/ read -ra parts <<<"${work#/}/pics"
export locked_row=$((${#parts[@]} + 1))

in_session "$work/run-vimar" <<'INNER'
# The program's windows from bottom to top, by name, as the window manager stacks them.
stacking() {
    for id in $(xprop -root _NET_CLIENT_LIST_STACKING | sed 's/.*# //; s/,//g'); do
        xprop -id "$id" _NET_WM_NAME | sed 's/.*= "//; s/"$//'
    done | tr '\n' '|'
}
# Waits for a box captioned Vimar on top of the window named $1 (the main window is also named Vimar, and
# lies below both); fails when the box is anywhere else.
box_above() {
    local order
    for _ in $(seq 50); do
        order=$(stacking)
        [[ "$order" == *"|$1|Vimar|" ]] && break
        sleep 0.2
    done
    echo "stacking (bottom to top): $order"
    [[ "$order" == *"|$1|Vimar|" ]] || { echo "FAIL: the box is not right above $1"; exit 1; }
    # The box has the keyboard: Return closes it, and $1 is on top again.
    xdotool key Return
    sleep 1
    order=$(stacking)
    [[ "$order" == *"|$1|" ]] || { echo "FAIL: $1 is not on top after the box: $order"; exit 1; }
}
click_in() { # clicks (or double-clicks, $4 = 2) at a point of a window's client area
    local info x y
    info=$(xwininfo -name "$1")
    x=$(awk '/Absolute upper-left X/ {print $4}' <<<"$info")
    y=$(awk '/Absolute upper-left Y/ {print $4}' <<<"$info")
    xdotool mousemove $((x + $2)) $((y + $3)) click --repeat "${4:-1}" --delay 80 1
}

xdotool mousemove 500 650 click 1
sleep 0.5
xdotool key alt+f
sleep 0.5
xdotool key b
wait_for Browser
sleep 1

click_in Browser 240 432 # "BMP Files Only"
box_above Browser
echo "PASS: the damaged bitmap's box is above the browser"

click_in Browser 45 428 # "Change Dir..."
wait_for Directory
sleep 1
click_in Directory 40 $((8 + 2 + 16 * locked_row + 8)) 2 # the folder "locked"
box_above Directory
echo "PASS: the unreadable folder's box is above the chooser"
xdotool key Escape # Cancel
sleep 1

chmod 000 "$work/pics"
click_in Browser 45 428
box_above Browser
echo "PASS: the browser's unreadable folder's box is above the browser"
chmod 755 "$work/pics"
echo "PASS"
INNER
