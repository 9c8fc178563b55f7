#!/usr/bin/env bash
# The Edit menu through the real menus under Xvfb with a window manager: Watermark, Undo, Button, Tile
# Background, Copy (read back with xclip) and Resize, each checked on a screenshot of the image window.
# Screenshots are kept in $VIMAR_SHOTS when it is set. Exit 77 (skipped) when a tool is missing.
set -euo pipefail
vimar=$1
for tool in xvfb-run openbox xwininfo xprop xdotool python3 import convert compare xclip; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool not installed"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
shots=${VIMAR_SHOTS:-$work}
mkdir -p "$shots"
# 320 x 240: the left half (40, 120, 200), the right half (200, 60, 20).
python3 - "$work/halves.bmp" <<'PY'
import struct, sys
w, h = 320, 240
row = bytes([200, 120, 40] * (w // 2) + [20, 60, 200] * (w // 2))
pixels = row * h
header = struct.pack('<2sIHHI', b'BM', 54 + len(pixels), 0, 0, 54)
info = struct.pack('<IiiHHIIiiII', 40, w, h, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
open(sys.argv[1], "wb").write(header + info + pixels)
PY

xvfb-run -a -s "-screen 0 1024x768x24" bash -s "$vimar" "$work" "$shots" "$(cd "$(dirname "$0")/../realwindow" && pwd)" <<'INNER'
set -euo pipefail
work=$2
shots=$3
source "$4/x11_windows.sh"
start_session "$1"

# The image window's client area on the screen: left top width height.
client() {
    local info
    info=$(xwininfo -name halves.bmp)
    echo "$(awk '/Absolute upper-left X/ {print $4}' <<<"$info") $(awk '/Absolute upper-left Y/ {print $4}' <<<"$info")" \
        "$(awk '/^ *Width:/ {print $2}' <<<"$info") $(awk '/^ *Height:/ {print $2}' <<<"$info")"
}
# Screenshot NAME, then the colour "r,g,b" of the picture's pixel X Y (in the client area).
shot() {
    sleep 1
    import -window root "$shots/$1.png"
}
pixel() {
    local left top
    read -r left top _ _ < <(client)
    convert "$shots/$1.png" -crop "1x1+$((left + $2))+$((top + $3))" -depth 8 txt:- |
        sed -n 's/^[^:]*: *(\([0-9]*\),\([0-9]*\),\([0-9]*\)).*/\1,\2,\3/p'
}
expect() { # shot x y colour what; the screenshot is taken again until it shows the colour (a loaded machine)
    local got
    for _ in $(seq 10); do
        got=$(pixel "$1" "$2" "$3")
        [[ "$got" == "$4" ]] && break
        shot "$1"
    done
    [[ "$got" == "$4" ]] || { echo "FAIL: $5: pixel $2,$3 is $got, expected $4"; exit 1; }
    echo "ok: $5 ($got)"
}
edit() { # the Edit menu's item by its keys
    xdotool mousemove 500 700 click 1
    sleep 0.5
    xdotool key alt+e
    sleep 0.5
    xdotool key "$@"
}

wait_for Vimar
open_image "$work/halves.bmp"
wait_for halves.bmp
shot 1-open
expect 1-open 10 120 "40,120,200" "opened"

edit m # Water&mark
shot 2-watermark
expect 2-watermark 10 120 "230,255,255" "watermark brightens by 190"
expect 2-watermark 300 120 "255,250,210" "watermark clamps"

edit u # Undo
shot 3-undo
expect 3-undo 10 120 "40,120,200" "undo brings the picture back"

edit w Return # Web Effects, its first item: Button
shot 4-button
expect 4-button 0 0 "140,140,140" "button: the corner is the grey"
expect 4-button 0 120 "140,140,140" "button: the left edge is the grey"
expect 4-button 60 120 "40,120,200" "button: the inside is untouched"

edit u
edit w Down Return # Tile Background
shot 5-tile
# The left edge now continues the right edge across the wrap: both show the right half's colour.
expect 5-tile 0 120 "200,60,20" "tile: the left edge takes the colour half a picture away"
expect 5-tile 319 120 "40,120,200" "tile: the right edge likewise"

edit c # Copy
sleep 1
xclip -selection clipboard -t TARGETS -o | tr '\n' ' '
echo
xclip -selection clipboard -t image/png -o >"$shots/6-clipboard.png"
read -r left top width height < <(client)
convert "$shots/5-tile.png" -crop "${width}x${height}+${left}+${top}" +repage "$shots/6-window.png"
differing=$(compare -metric AE "$shots/6-clipboard.png" "$shots/6-window.png" null: 2>&1 || true)
[[ "$differing" == "0" ]] || { echo "FAIL: the clipboard's picture differs from the window in $differing pixels"; exit 1; }
echo "ok: the clipboard holds the picture shown ($(identify -format '%w x %h' "$shots/6-clipboard.png"))"

edit r # Resize
wait_for "Bitmap Dimensions"
shot 7-dialog
# The dialog is in front of the image window (which stays on top): its own grey shows at its client area.
read -r dx dy < <(xwininfo -name "Bitmap Dimensions" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4} END {print x, y}')
behind=$(convert "$shots/7-dialog.png" -crop "1x1+$((dx + 4))+$((dy + 60))" -depth 8 txt:- |
    sed -n 's/^[^:]*: *(\([0-9]*\),\([0-9]*\),\([0-9]*\)).*/\1 \2 \3/p')
read -r r g b <<<"$behind"
[[ $r == "$g" && $g == "$b" ]] || { echo "FAIL: the dialog is hidden: ($behind) where its client area is"; exit 1; }
echo "ok: the dialog shows in front ($behind)"
xdotool type --delay 20 "640"
xdotool key Tab
xdotool type --delay 20 "480"
xdotool key Return
sleep 1
shot 8-resized
for _ in $(seq 10); do
    read -r _ _ width height < <(client)
    [[ "$width $height" == "640 480" ]] && break
    sleep 0.5
done
shot 8-resized
[[ "$width $height" == "640 480" ]] || { echo "FAIL: client ${width}x${height} after Resize to 640 x 480"; exit 1; }
expect 8-resized 0 240 "200,60,20" "resize: 2x repeats the edge pixel"
expect 8-resized 1 240 "200,60,20" "resize: twice"
echo "PASS"
INNER
