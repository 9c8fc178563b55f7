#!/usr/bin/env bash
# The browser opened, under Xvfb with a window manager, on a folder whose first two files are progressive
# JPEGs that repeat one scan 30,000 times (tests/hostile/make_hostile.py) and whose next 14 are ordinary
# pictures of every format. Prints how long after File > Browse Images each of the 14 good cells shows a
# picture, and the processor time the program spends over the 10 seconds from then.
#   bench/browse_hostile.sh build/app/vimar [CORPUS]          (run it alone: it measures time)
# Needs xvfb-run, openbox, xdotool, xwininfo, xprop, import and convert-im6.q16; VIMAR_SHOTS keeps the
# last screenshot.
set -euo pipefail
vimar=$(realpath "$1")
corpus=${2:-$(dirname "$0")/../../shared/corpus}
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CACHE_HOME="$work/cache" # nothing from an earlier run, nothing left for the desktop
cp "$vimar" "$work/vimar"
python3 "$root/tests/hostile/make_hostile.py" "$work/made" >/dev/null
cp "$work/made/jpeg_many_scans.jpg" "$work/00a_scans.jpg"
cp "$work/made/jpeg_many_scans.jpg" "$work/00b_scans.jpg"
rm -rf "$work/made"
n=1
for f in jpeg/jpeg-decoder/rgb.jpg jpeg/jpeg-decoder/progressive3.jpg jpeg/jpeg-decoder/mjpeg.jpg \
    jpeg/jpeg-decoder/ycck.jpg tiff/libtiffpic/ycbcr-cat.tif tiff/libtiffpic/quad-tile.tif \
    tiff/libtiffpic/strike.tif png/image-png-bugfixes/issue_202.png png/pngsuite/basn2c08.png \
    gif/giflib/porsche.gif gif/giflib/treescap-interlaced.gif pcx/pillow/pil184.pcx; do
    [[ -f "$corpus/$f" ]] || { echo "missing $corpus/$f"; exit 1; }
    cp "$corpus/$f" "$work/$(printf %02d $n)_$(basename "$f")"
    n=$((n + 1))
done
# Two camera-sized pictures (12 MP) made here: a JPEG and a PNG.
convert-im6.q16 -size 4000x3000 plasma:fractal -seed 7 "$work/13_plasma.jpg"
convert-im6.q16 "$work/13_plasma.jpg" -resize 50% "$work/14_plasma.png"

xvfb-run -a -s "-screen 0 1024x768x24" bash -s "$work" "$root/tests/realwindow" <<'INNER'
set -euo pipefail
work=$1
source "$2/x11_windows.sh"
start_session "$work/vimar"
wait_for Vimar
app=$(pgrep -f "^$work/vimar" | head -1)
ticks=$(getconf CLK_TCK)
cpu() { awk -v t="$ticks" '{print ($14 + $15) / t}' "/proc/$app/stat"; }
# Time and processor time count from the menu command on: the workers start as the window opens.
t0=$(date +%s.%N)
c0=$(cpu)
open_browser
info=$(xwininfo -name Browser)
x=$(awk '/Absolute upper-left X/ {print $4}' <<<"$info")
y=$(awk '/Absolute upper-left Y/ {print $4}' <<<"$info")
seen=()
all=""
while :; do
    now=$(date +%s.%N)
    elapsed=$(awk -v a="$now" -v b="$t0" 'BEGIN {printf "%.2f", a - b}')
    awk -v e="$elapsed" 'BEGIN {exit !(e > 10)}' && break
    import -window root "$work/shot.png"
    crops=()
    for cell in $(seq 2 15); do
        crops+=("(" -clone 0 -crop "76x71+$((x + 7 + 85 * (cell % 4)))+$((y + 22 + 95 * (cell / 4)))" ")")
    done
    # One line of 14 figures; read's status at the line's end (no newline) is not a failure.
    read -r -a spreads < <(convert-im6.q16 "$work/shot.png" "${crops[@]}" -delete 0 \
        -format '%[fx:standard_deviation] ' info:) || true
    good=0
    for i in $(seq 0 13); do
        cell=$((i + 2))
        if awk "BEGIN {exit !(${spreads[$i]} > 0.02)}"; then
            good=$((good + 1))
            [[ -n "${seen[$cell]:-}" ]] || seen[$cell]=$elapsed
        fi
    done
    if [[ $good -ge 14 && -z $all ]]; then all=$elapsed; fi
done
c1=$(cpu)
for cell in $(seq 2 15); do echo "cell $((cell + 1)): picture at ${seen[$cell]:-never} s"; done
echo "all 14 good cells shown after: ${all:-never} s"
awk -v a="$c1" -v b="$c0" 'BEGIN {printf "processor time over the first 10 s: %.2f s\n", a - b}'
# The browser's form is made at start-up and begins on its first page then: all the program's time too.
echo "processor time since the program started: $c1 s"
started=$(awk '{print $22}' "/proc/$app/stat")
awk -v s="$started" -v t="$ticks" -v u="$(awk '{print $1}' /proc/uptime)" \
    'BEGIN {printf "the program has run for %.1f s\n", u - s / t}'
if [[ -n "${VIMAR_SHOTS:-}" ]]; then cp "$work/shot.png" "$VIMAR_SHOTS/browse_hostile.png"; fi
INNER
