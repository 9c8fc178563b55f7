#!/usr/bin/env bash
# Pictures on a screen scaled by SCALE (QT_SCALE_FACTOR), read back from the screen under Xvfb with a window
# manager. The screen is 1024 x 768 logical pixels, so SCALE times as many device pixels.
#   scaled_screen.sh VIMAR SCALE
# - at a scale where Qt paints some window sizes one device row or column short (1.75), the main window
#   dragged by its frame to such a size shows its background along that edge, not the screen's old pixels;
# - a browser thumbnail has the screen's resolution: a picture of random 4 x 4 blocks reduced into a cell
#   gives neighbouring pixels that differ, where a thumbnail enlarged to the cell would repeat each pixel;
# - the image window's client area is the picture's size in device pixels (one more where the scale does
#   not divide it), and the file's pixels are on the screen exactly, centred;
# - the full-screen view shows them exactly, centred in the control, and a picture larger than the screen
#   dragged by the mouse moves by exactly as many device pixels as the mouse did.
# Pictures of random pixels make any resampling show. Screenshots go to $VIMAR_SHOTS when it names a folder.
# Exit 77 (skipped) when Xvfb, openbox, xdotool or ImageMagick are not installed.
set -euo pipefail
vimar=$1
export QT_SCALE_FACTOR=$2
source "$(dirname "$0")/checks.sh"
require_tools xvfb-run openbox xwininfo xprop xdotool python3 import convert compare
xvfb_screen="$(awk -v s="$2" 'BEGIN { printf "%dx%dx24", 1024 * s + 0.5, 768 * s + 0.5 }')"
# The browser shows the program's own folder: the program goes beside the one picture it is to show.
mkdir -p "$work/app"
cp "$vimar" "$work/app/vimar"
convert -size 152x142 xc: +noise Random -scale 400% -type TrueColor "$work/app/blocks.png"
convert -size 600x400 xc: +noise Random -type TrueColor "BMP3:$work/small.bmp"
convert -seed 3 -size 3000x2000 xc: +noise Random -type TrueColor "BMP3:$work/big.bmp"

in_session "$work/app/vimar" <<'INNER'
shots=${VIMAR_SHOTS:-}
s=$QT_SCALE_FACTOR
read -r screen_w screen_h < <(xwininfo -root | awk '/^ *Width:/ {w = $2} /^ *Height:/ {h = $2} END {print w, h}')
echo "scale $s: screen ${screen_w}x${screen_h} device pixels"
shot() { [[ -n "$shots" ]] && cp "$1" "$shots/scale$s-$(basename "$1")" || true; }
# The client area's top-left corner on the screen, in device pixels.
client_at() {
    xwininfo -name "$1" | awk '/Absolute upper-left X/ {x = $4} /Absolute upper-left Y/ {y = $4} END {print x, y}'
}
# How many pixels of the screen's W x H at X, Y differ from the same size of PICTURE at PX, PY.
differing() { # differing X Y W H PICTURE PX PY NAME
    import -window root -crop "$3x$4+$1+$2" +repage "$work/$8.png"
    shot "$work/$8.png"
    convert "$5" -crop "$3x$4+$6+$7" +repage "$work/$8-expected.png"
    shot "$work/$8-expected.png"
    compare -metric AE "$work/$8.png" "$work/$8-expected.png" null: 2>&1 || true
}

# --- a size the window manager sets: the main window's frame dragged by its corner
# Qt takes a window's size in whole logical pixels, so at some fractional scales (one size in seven at 1.75)
# it paints one device row or column fewer than the window has; that edge must show the window's background,
# not what the screen held there before (openbox's white under a window that grows). The drag goes to such
# a size, at the scales that have one.
read -r target_w target_h < <(awk -v s="$s" '
    function short(d) { return int(int(d / s + 0.5) * s + 0.5) < d }
    function pick(lo, hi) { for (d = lo; d <= hi; d += 2) if (short(d)) return d; return 0 }
    BEGIN { print pick(960, 1000), pick(660, 700) }')
if ((target_w && target_h)); then
    read -r main_w main_h < <(outer Vimar | awk '{print $5, $6}')
    main=$(xwininfo -name Vimar | awk '/Window id/ {print $4}')
    sleep 1.5 # the program sets its own size for a moment after showing the window
    xdotool windowsize --sync "$main" 600 400
    sleep 1
    # openbox's grip is the frame's bottom-right corner.
    read -r ow oh ox oy _ _ < <(outer Vimar)
    xdotool mousemove $((ox + ow - 3)) $((oy + oh - 2)) mousedown 1
    sleep 0.3
    # openbox starts the resize at the first motion, and follows the pointer from there.
    for step in 1 2 3 4; do
        xdotool mousemove $((ox + ow - 3 + (target_w - 600) * step / 4)) $((oy + oh - 2 + (target_h - 400) * step / 4))
        sleep 0.1
    done
    sleep 0.3
    xdotool mouseup 1
    sleep 1
    read -r ww wh < <(outer Vimar | awk '{print $5, $6}')
    [[ "$ww $wh" == "$target_w $target_h" ]] ||
        { echo "FAIL: the drag gave a client area of ${ww}x${wh}, not ${target_w}x${target_h}"; exit 1; }
    read -r wx wy < <(client_at Vimar)
    import -window root -crop "${ww}x${wh}+$wx+$wy" +repage -depth 8 "$work/main.ppm"
    shot "$work/main.ppm"
    # The last row, and the last column below the toolbar, against the empty middle of the client area.
    wrong=$(python3 - "$work/main.ppm" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
fields = data.split(maxsplit=4)
w, h = int(fields[1]), int(fields[2])
px = fields[4]
at = lambda x, y: px[3 * (y * w + x):3 * (y * w + x) + 3]
background = at(w // 2, h // 2)
edge = [(x, h - 1) for x in range(w)] + [(w - 1, y) for y in range(h // 2, h)]
print(sum(at(x, y) != background for x, y in edge))
PY
    )
    echo "main window dragged to ${ww}x${wh} device pixels, which Qt paints one short:" \
        "$wrong of $((ww + wh - wh / 2)) edge pixels are not the window's background"
    [[ $wrong == 0 ]] || { echo "FAIL: an edge of the window shows what the screen had there"; exit 1; }
    xdotool windowsize --sync "$main" "$main_w" "$main_h"
    sleep 0.5
fi

# --- a thumbnail at the screen's resolution
xdotool search --name '^Vimar$' windowactivate --sync
sleep 0.5
xdotool key alt+f
sleep 0.5
xdotool key b
wait_for Browser
sleep 3 # the thumbnail arrives from a worker
read -r bx by < <(client_at Browser)
# The first cell's picture is 76 x 71 logical pixels at 7, 22 in the client area; 2 device pixels are left
# out at each side, where the scale's rounding may put the bevel.
cx=$((bx + $(device 7) + 2)) cy=$((by + $(device 22) + 2)) cw=$(($(device 76) - 4)) ch=$(($(device 71) - 4))
import -window root -crop "${cw}x${ch}+$cx+$cy" +repage "$work/thumbnail.ppm"
shot "$work/thumbnail.ppm"
read -r repeated spread < <(python3 "$here/thumbnail_pixels.py" "$work/thumbnail.ppm")
echo "thumbnail: ${cw}x${ch} device pixels read, neighbours equal in $repeated of pairs, spread $spread"
awk -v r="$repeated" -v sp="$spread" 'BEGIN { exit !(r < 0.1 && sp > 20) }' ||
    { echo "FAIL: the thumbnail is blank or made of repeated pixels, not the screen's resolution"; exit 1; }
xdotool key alt+F4
for _ in $(seq 50); do xwininfo -name Browser 2>/dev/null | grep -q IsViewable || break; sleep 0.2; done

# --- the image window: its client area and the file's pixels
open_image "$work/small.bmp"
wait_for small.bmp
sleep 1
read -r _ _ _ _ ww wh < <(outer small.bmp)
read -r wx wy < <(client_at small.bmp)
echo "image window: client area ${ww}x${wh} device pixels for the 600x400 picture"
((ww >= 600 && wh >= 400 && ww - 600 <= 1 && wh - 400 <= 1)) ||
    { echo "FAIL: the client area is not the picture's size in device pixels"; exit 1; }
if [[ $s == 1 || $s == 2 ]] && [[ "$ww $wh" != "600 400" ]]; then
    echo "FAIL: at a whole scale the client area is the picture's size exactly"
    exit 1
fi
d=$(differing $((wx + (ww - 600) / 2)) $((wy + (wh - 400) / 2)) 600 400 "$work/small.bmp" 0 0 window)
echo "image window: $d of 240000 pixels differ from the file"
[[ $d == 0 ]] || { echo "FAIL: the picture is not on the screen pixel for pixel"; exit 1; }

# --- the full-screen view
xdotool mousemove $((wx + 300)) $((wy + 200)) click 1
wait_for FullSlide
sleep 1
read -r fx fy < <(client_at FullSlide)
# The control is the screen's size in logical pixels from the client area's corner; the picture is centred
# in it.
px=$((fx + ($(device 1024) - 600) / 2)) py=$((fy + ($(device 768) - 400) / 2))
d=$(differing $px $py 600 400 "$work/small.bmp" 0 0 fullscreen)
echo "full-screen view: $d of 240000 pixels differ from the file"
[[ $d == 0 ]] || { echo "FAIL: the full-screen view does not show the file pixel for pixel"; exit 1; }
xdotool key alt+F4
for _ in $(seq 50); do xwininfo -name FullSlide 2>/dev/null | grep -q IsViewable || break; sleep 0.2; done

open_image "$work/big.bmp"
wait_for big.bmp
sleep 1
read -r wx wy < <(client_at big.bmp)
xdotool mousemove $((wx + 100)) $((wy + 100)) click 1
wait_for FullSlide
sleep 1
read -r fx fy < <(client_at FullSlide)
# Larger than the control: the picture's corner is at the control's. Dragged up and left, the picture
# moves by as many device pixels as the mouse did. Qt's X11 backend hands the program mouse positions in
# whole logical pixels, so the drag starts and ends on them, at multiples of 4 logical pixels, which are
# whole device pixels at 1.25, 1.5 and 1.75 as well: 48 x 36 logical pixels of movement.
mx=$(device 48) my=$(device 36)
xdotool mousemove $((fx + $(device 300))) $((fy + $(device 248))) mousedown 1
sleep 0.3
xdotool mousemove $((fx + $(device 300) - mx)) $((fy + $(device 248) - my))
sleep 0.3
xdotool mouseup 1
sleep 0.5
# The client area, where it is on the screen: the control covers it all.
read -r _ _ _ _ cw ch < <(outer FullSlide)
cw=$((fx + cw > screen_w ? screen_w - fx : cw)) ch=$((fy + ch > screen_h ? screen_h - fy : ch))
d=$(differing "$fx" "$fy" "$cw" "$ch" "$work/big.bmp" "$mx" "$my" dragged)
echo "full-screen view dragged by $mx x $my: $d pixels of the screen differ from the picture moved as much"
[[ $d == 0 ]] || { echo "FAIL: the drag did not move the picture by the mouse's device pixels"; exit 1; }
echo "PASS"
INNER
