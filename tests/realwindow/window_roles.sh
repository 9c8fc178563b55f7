#!/usr/bin/env bash
# Every top-level window tells a screen reader what it is, named by its caption: read over AT-SPI under Xvfb
# with openbox while each is open, the main window, the image window, the full-screen view, the help window
# and the movie window are frames; the file dialog, Bitmap Dimensions, the effects dialog, the about box, the
# browser and the directory chooser are dialogs; a message box is an alert.
# Exit 77 (skipped) when a tool is missing. Without the corpus movie, the movie window alone is left out.
set -euo pipefail
vimar=$1
movie=${2:-/work/shared/corpus}/movie/avi/fixture.avi
source "$(dirname "$0")/checks.sh"
require_tools xvfb-run openbox xwininfo xprop xdotool python3
require_atspi
python3 "$here/make_bmp.py" "$work" pic.bmp 320 240
if [[ -f $movie ]]; then cp "$movie" "$work/clip.avi"; else echo "SKIP (movie window): $movie absent"; fi
# The effects dialog's settings file must not come from, nor go to, the user's folder.
export XDG_CONFIG_HOME=$work/config

in_accessible_session "$vimar" <<'INNER'
role() { /usr/bin/python3 "$here/read_windows.py" expect "$1" "$2"; }
main_menu() { # a menu of the main window, then one of its items, by their accelerators
    xdotool mousemove 500 700 click 1 # the main window's empty client area: it takes the focus
    sleep 0.5
    xdotool key "alt+$1"
    sleep 0.5
    xdotool key "$2"
}
close_top() { # the window manager's close, as a person would
    xdotool key alt+F4
    sleep 1
}
# Clicks at a point of a window's client area.
click_in() {
    local info x y
    info=$(xwininfo -name "$1")
    x=$(awk '/Absolute upper-left X/ {print $4}' <<<"$info")
    y=$(awk '/Absolute upper-left Y/ {print $4}' <<<"$info")
    xdotool mousemove $((x + $2)) $((y + $3)) click 1
}

role Vimar frame

main_menu f o
wait_for Open
role Open dialog
xdotool key ctrl+a
xdotool type --delay 5 "$work/pic.bmp"
xdotool key Return
wait_for pic.bmp
role pic.bmp frame

click_in pic.bmp 160 120 # the picture: it is shown over the whole screen
wait_for FullSlide
role FullSlide frame
close_top

main_menu e r
wait_for "Bitmap Dimensions"
role "Bitmap Dimensions" dialog
xdotool key ctrl+a
xdotool type abc
xdotool key Return # not a number: a box captioned with the program's title says so
role Vimar alert
xdotool key Return
sleep 1

main_menu e e
wait_for "Filters and Effects"
role "Filters and Effects" dialog
close_top

main_menu h a
wait_for About
role About dialog
close_top

main_menu h h
wait_for "Vimar Help"
role "Vimar Help" frame
close_top

main_menu f b
wait_for Browser
role Browser dialog
click_in Browser 45 428 # Change Dir...
wait_for Directory
role Directory dialog
close_top
close_top

if [[ -f $work/clip.avi ]]; then
    main_menu f m
    wait_for Open
    xdotool key ctrl+a
    xdotool type --delay 5 "$work/clip.avi"
    xdotool key Return
    wait_for clip.avi
    role clip.avi frame
fi
echo "every window:"
/usr/bin/python3 "$here/read_windows.py" list
echo "PASS"
INNER
