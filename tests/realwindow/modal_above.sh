#!/usr/bin/env bash
# Modal windows and message boxes come up above every window of the program, the stay-on-top image window
# included: under Xvfb with openbox, the file dialogs (Open Image, Open Movie, Save Image As), the About box,
# the size dialog, the box of a failed Resize and the browser are stacked above it. The image window
# overlaps each of them, so one beneath it would be partly hidden.
# Exit 77 (skipped) when Xvfb, openbox or xdotool are not installed.
set -euo pipefail
vimar=$1
source "$(dirname "$0")/checks.sh"
require_tools xvfb-run openbox xwininfo xprop xdotool python3
python3 "$here/make_bmp.py" "$work" pic.bmp 640 480

in_session "$vimar" <<'INNER'
open_image "$work/pic.bmp"
wait_for pic.bmp
sleep 1
# The program's windows from bottom to top, by name, as the window manager stacks them.
stacking() {
    for id in $(xprop -root _NET_CLIENT_LIST_STACKING | sed 's/.*# //; s/,//g'); do
        xprop -id "$id" _NET_WM_NAME | sed 's/.*= "//; s/"$//'
    done | tr '\n' '|'
}
above_image() { # the topmost window is $1 and the image window is below it
    local order
    order=$(stacking)
    echo "stacking (bottom to top): $order"
    [[ "$order" == *"pic.bmp|"*"$1|" ]] || { echo "FAIL: $1 is not above the image window"; exit 1; }
}

# Whether the outer rectangles of the two windows named intersect.
overlap() {
    local w1 h1 x1 y1 w2 h2 x2 y2
    read -r w1 h1 x1 y1 _ _ < <(outer "$1")
    read -r w2 h2 x2 y2 _ _ < <(outer "$2")
    ((x1 < x2 + w2 && x2 < x1 + w1 && y1 < y2 + h2 && y2 < y1 + h1))
}

# The file dialogs, from the main window's File menu by their keys.
for dialog in "o Open" "m Open" "s Save As"; do
    read -r key title <<<"$dialog"
    xdotool mousemove 500 700 click 1 # the main window, below the image window: it takes the focus
    sleep 0.5
    xdotool key alt+f
    sleep 0.5
    xdotool key "$key"
    wait_for "$title"
    sleep 0.5
    overlap pic.bmp "$title" || { echo "FAIL: the image window does not overlap $title"; exit 1; }
    above_image "$title"
    xdotool key Escape
    sleep 1
done

xdotool mousemove 500 700 click 1
sleep 0.5
xdotool key alt+h
sleep 0.5
xdotool key a
wait_for About
sleep 0.5
above_image About
xdotool key alt+F4 # the window manager's close: the about box has no button of its own
sleep 1

xdotool mousemove 500 700 click 1
sleep 0.5
xdotool key alt+e
sleep 0.5
xdotool key r
wait_for "Bitmap Dimensions"
above_image "Bitmap Dimensions"
xdotool key ctrl+a
xdotool type abc
xdotool key Return
sleep 1
above_image Vimar
xdotool key Return # closes the box
sleep 1

xdotool mousemove 500 700 click 1
sleep 0.5
xdotool key alt+f
sleep 0.5
xdotool key b
wait_for Browser
sleep 0.5
above_image Browser
echo "PASS"
INNER
