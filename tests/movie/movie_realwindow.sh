#!/usr/bin/env bash
# Open Movie through the real menu and file dialog, under Xvfb with a window manager: the movie window shows
# centred with a 688 x 453 client area, the movie plays in the 160 x 120 rectangle at 312, 160 and moves
# there (two screenshots a second apart differ inside the rectangle and nowhere around it). Prints how long
# the command took from the dialog's OK to the first frame on screen.
# Set VIMAR_SHOTS to a folder to keep the screenshots. Exit 77 (skipped) when a tool is missing.
set -euo pipefail
vimar=$1
for tool in xvfb-run openbox xwininfo xprop xdotool import compare convert ffmpeg; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool not installed"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
shots=${VIMAR_SHOTS:-$work}
mkdir -p "$shots"
# A ball moving over a still background, six seconds long.
ffmpeg -nostdin -v error -f lavfi \
    -i "color=c=0x204080:s=320x240:r=15:d=6[bg];color=c=white:s=40x40:r=15:d=6[ball];[bg][ball]overlay=x='mod(t*100,280)':y=100" \
    -c:v mjpeg -q:v 3 -y "$work/ball.avi"

xvfb-run -a -s "-screen 0 1024x768x24" bash -s "$vimar" "$work" "$shots" \
    "$(cd "$(dirname "$0")/../realwindow" && pwd)" <<'INNER'
set -euo pipefail
work=$2
shots=$3
source "$4/x11_windows.sh"
start_session "$1"
wait_for Vimar
xdotool mousemove 500 650 click 1 # the main window's empty client area: it takes the focus
sleep 0.5
xdotool key alt+f
sleep 0.5
xdotool key m
wait_for Open
xdotool key ctrl+a
xdotool type --delay 5 "$work/ball.avi"
sleep 0.3
start=$(date +%s%N)
xdotool key Return

# The first frame: the rectangle is no longer black. Polled as fast as a screenshot can be taken.
first=""
for _ in $(seq 200); do
    if xwininfo -name ball.avi 2>/dev/null | grep -q IsViewable; then
        info=$(xwininfo -name ball.avi)
        x=$(awk '/Absolute upper-left X/ {print $4}' <<<"$info")
        y=$(awk '/Absolute upper-left Y/ {print $4}' <<<"$info")
        mean=$(import -window root -crop "160x120+$((x + 312))+$((y + 160))" +repage -format '%[fx:mean]' info:)
        if awk -v m="$mean" 'BEGIN { exit !(m > 0.05) }'; then
            first=$(date +%s%N)
            break
        fi
    fi
    sleep 0.02
done
[[ -n $first ]] || { echo "FAIL: no frame reached the screen"; exit 1; }
echo "first frame on screen $(((first - start) / 1000000)) ms after the dialog's OK (screenshot polling)"

wait_for ball.avi
sleep 1 # let the frame settle
read -r ow oh left top cw ch < <(outer ball.avi)
echo "movie window: client ${cw}x${ch}, outer ${ow}x${oh} at $left, $top"
[[ "$cw $ch" == "688 453" ]] || { echo "FAIL: client area is not 688 x 453"; exit 1; }
[[ "$left $top" == "$(((1024 - ow) / 2)) $(((768 - oh) / 2))" ]] || { echo "FAIL: not centred"; exit 1; }

info=$(xwininfo -name ball.avi)
x=$(awk '/Absolute upper-left X/ {print $4}' <<<"$info")
y=$(awk '/Absolute upper-left Y/ {print $4}' <<<"$info")
import -window root "$shots/movie-1.png"
sleep 1
import -window root "$shots/movie-2.png"
echo "screenshots: $shots/movie-1.png $shots/movie-2.png"
crop() { convert "$1" -crop "$2" +repage "$3"; }
# Inside the rectangle the ball moved; the rest of the client area is black in both and did not change.
crop "$shots/movie-1.png" "160x120+$((x + 312))+$((y + 160))" "$work/in1.png"
crop "$shots/movie-2.png" "160x120+$((x + 312))+$((y + 160))" "$work/in2.png"
changed=$(compare -metric AE -fuzz 10% "$work/in1.png" "$work/in2.png" null: 2>&1 || true)
echo "pixels changed inside the 160 x 120 rectangle: $changed"
((${changed%% *} > 100)) || { echo "FAIL: the picture did not move"; exit 1; }
crop "$shots/movie-2.png" "688x160+$x+$y" "$work/above.png"
crop "$shots/movie-2.png" "688x173+$x+$((y + 280))" "$work/below.png"
crop "$shots/movie-2.png" "312x120+$x+$((y + 160))" "$work/left.png"
crop "$shots/movie-2.png" "216x120+$((x + 472))+$((y + 160))" "$work/right.png"
for part in above below left right; do
    max=$(convert "$work/$part.png" -format '%[fx:maxima]' info:)
    awk -v m="$max" 'BEGIN { exit !(m < 0.1) }' || { echo "FAIL: $part of the rectangle is not black ($max)"; exit 1; }
done
# The player bar stays hidden: its place is black too (checked with "below").
echo "PASS"
INNER
