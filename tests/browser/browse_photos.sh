#!/usr/bin/env bash
# The browser as a person sees it, under Xvfb with a window manager: the program sits in a folder of
# photos, File > Browse Images shows them as thumbnails, and a double-click shows one over the screen.
# Checks the window's outer rectangle and that the first cells hold pictures, not blank boxes; leaves the
# screenshots in $VIMAR_SHOTS (default: a temporary folder, removed).
# Exit 77 (skipped) when a tool or the shared corpus is missing.
set -euo pipefail
vimar=$1
corpus=$2
for tool in xvfb-run openbox xwininfo xprop xdotool import convert-im6.q16; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool not installed"; exit 77; }
done
[[ -d "$corpus/jpeg" ]] || { echo "SKIP: no corpus at $corpus"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Thumbnails the program keeps for the desktop go to the scratch folder, never to the user's cache.
export XDG_CACHE_HOME="$work/cache"
shots=${VIMAR_SHOTS:-$work}
mkdir -p "$shots"
# The browser starts on the program's own folder.
cp "$vimar" "$work/vimar"
for f in jpeg/jpeg-decoder/rgb.jpg jpeg/jpeg-decoder/progressive3.jpg jpeg/jpeg-decoder/mjpeg.jpg \
    jpeg/jpeg-decoder/subtract-with-overflow.jpg jpeg/jpeg-decoder/ycck.jpg; do
    [[ -f "$corpus/$f" ]] && cp "$corpus/$f" "$work/"
done

xvfb-run -a -s "-screen 0 1024x768x24" bash -s "$work" "$shots" "$(cd "$(dirname "$0")/../realwindow" && pwd)" <<'INNER'
set -euo pipefail
work=$1
shots=$2
source "$3/x11_windows.sh"
start_session "$work/vimar"
wait_for Vimar
open_browser
sleep 2 # thumbnails arrive from the workers
read -r ow oh left top cw ch < <(outer Browser)
echo "browser: outer ${ow}x${oh} at $left, $top"
[[ "$ow $oh" == "397 509" ]] || { echo "FAIL: outer size is not 397 x 509"; exit 1; }
import -window root "$shots/browser.png"
info=$(xwininfo -name Browser)
x=$(awk '/Absolute upper-left X/ {print $4}' <<<"$info")
y=$(awk '/Absolute upper-left Y/ {print $4}' <<<"$info")
for cell in "7 22" "92 22" "177 22"; do
    read -r cx cy <<<"$cell"
    spread=$(convert-im6.q16 "$shots/browser.png" -crop "76x71+$((x + cx))+$((y + cy))" -format '%[fx:standard_deviation]' info:)
    echo "cell at $cx,$cy: spread $spread"
    awk "BEGIN {exit !($spread > 0.02)}" || { echo "FAIL: the cell at $cx,$cy shows no picture"; exit 1; }
done
xdotool mousemove $((x + 7 + 38)) $((y + 22 + 35)) click --repeat 2 --delay 80 1
wait_for FullSlide
sleep 1
import -window root "$shots/fullscreen.png"
echo "PASS"
INNER
