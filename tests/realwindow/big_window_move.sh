#!/usr/bin/env bash
# A picture larger than the screen makes the image window larger than the screen, and only the part on the
# screen is painted at first. Moving the window brings other parts on: they must show the picture, not
# whatever the window's memory held.
# Exit 77 (skipped) when Xvfb, openbox, xdotool or ImageMagick's import are not installed.
set -euo pipefail
vimar=$1
source "$(dirname "$0")/checks.sh"
require_tools xvfb-run openbox xwininfo xprop xdotool python3 import
python3 "$here/make_bmp.py" "$work" big.bmp 3000 2000

in_session "$vimar" <<'INNER'
open_image "$work/big.bmp"
wait_for big.bmp
sleep 1
# The colours of screen pixels at the centre and near two corners, as "#RRGGBB", each once.
pixels() {
    for at in 512x384 40x700 1000x60; do
        import -window root -crop "1x1+${at%x*}+${at#*x}" -depth 8 txt:- | awk 'END {print $3}'
    done | sort -u | tr '\n' ' '
}
echo "before the move: $(pixels)"
xdotool search --name '^big\.bmp$' windowmove --sync -- -1500 -1000 || xdotool search --name '^big\.bmp$' windowmove -- -1500 -1000
sleep 1
read -r _ _ left top _ _ < <(outer big.bmp)
seen=$(pixels)
echo "after moving to $left, $top: $seen"
((left < -500 && top < -500)) || { echo "SKIP: the window manager kept the window on the screen"; exit 77; }
[[ "$seen" == "#C87828 " ]] || { echo "FAIL: the part moved onto the screen does not show the picture"; exit 1; }
echo "PASS"
INNER
