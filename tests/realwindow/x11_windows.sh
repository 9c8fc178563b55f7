# Helpers for the real-window checks, sourced inside an X session with a window manager running.

# Waits until a window of this name is mapped and framed by the manager; fails the check otherwise.
wait_for() {
    for _ in $(seq 50); do
        xwininfo -name "$1" 2>/dev/null | grep -q IsViewable && xprop -name "$1" _NET_FRAME_EXTENTS | grep -q = &&
            return 0
        sleep 0.2
    done
    echo "FAIL: no window named $1"
    exit 1
}

# Prints "width height left top" of the window's outer rectangle (frame and title bar included), then its
# client width and height.
outer() {
    local l r t b info x y w h
    read -r l r t b < <(xprop -name "$1" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
    info=$(xwininfo -name "$1")
    x=$(awk '/Absolute upper-left X/ {print $4}' <<<"$info")
    y=$(awk '/Absolute upper-left Y/ {print $4}' <<<"$info")
    w=$(awk '/^ *Width:/ {print $2}' <<<"$info")
    h=$(awk '/^ *Height:/ {print $2}' <<<"$info")
    echo "$((w + l + r)) $((h + t + b)) $((x - l)) $((y - t)) $w $h"
}

# Starts openbox and then the program given, with the arguments given, and stops both when the check ends.
start_session() {
    openbox >/dev/null 2>&1 &
    local wm=$!
    sleep 1
    "$@" >/dev/null 2>&1 &
    local app=$!
    trap "kill $app $wm 2>/dev/null || true" EXIT
}

# File > Browse Images through the real menu; returns once the browser's window is up.
open_browser() {
    xdotool mousemove "$(device 500)" "$(device 650)" click 1 # the main window's empty client area: it takes the focus
    sleep 0.5
    xdotool key alt+f
    sleep 0.5
    xdotool key b
    wait_for Browser
}

# A length in logical pixels as the screen's device pixels, which xdotool and xwininfo count in.
device() {
    awk -v v="$1" -v s="${QT_SCALE_FACTOR:-1}" 'BEGIN { printf "%d", v * s + 0.5 }'
}

# File > Open Image through the real menu, typing the name into the file dialog.
open_image() {
    xdotool mousemove "$(device 500)" "$(device 650)" click 1 # the main window's empty client area: it takes the focus
    sleep 0.5
    xdotool key alt+f
    sleep 0.5
    xdotool key o
    wait_for Open
    xdotool key ctrl+a
    xdotool type --delay 5 "$1"
    xdotool key Return
}

# Edit > Effects from the main window (the image window, active after an open, has no menu).
open_effects() {
    xdotool mousemove 500 650 click 1
    sleep 0.5
    xdotool key alt+e
    sleep 0.5
    xdotool key e
    wait_for "Filters and Effects"
}
