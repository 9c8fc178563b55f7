#!/usr/bin/env bash
# `vimar FILE` as a native Wayland client, on weston's headless compositor whose one output is 1024 x 768
# logical pixels scaled by SCALE (a whole number: Wayland outputs have whole scales), read back from the
# compositor's own screenshot:
#   wayland_screen.sh VIMAR SCALE
# - the image window's client area is the picture's size in device pixels;
# - the file's pixels are on the screen exactly there, one to one;
# - a browser thumbnail has the screen's resolution (a picture of random 4 x 4 blocks reduced into a cell
#   has no equal neighbours, where one enlarged to the cell would repeat each pixel);
# The compositor has no input devices, so the browser is opened as a screen reader's user does, through the
# accessibility bus (the toolbar's Browse Images). Without input devices there is no seat, and without a
# seat a Wayland client has no clipboard, through which the browser hands a thumbnail's file to the
# full-screen view: that view stays empty here, so it is not checked.
# The client area is where weston's scene graph puts the window's opaque region: Qt marks the part inside
# its decoration opaque, and the screenshot shows whether that part holds the file's pixels. A picture of
# random pixels makes any resampling show. Where the window goes is weston's choice (its desktop shell
# places a new window anywhere in the free area), so the check reads the place and does not expect one.
# Both the screenshot and the scene graph come through weston's debugging protocol (--debug), which the
# compositor only offers when asked. Screenshots go to $VIMAR_SHOTS when it names a folder.
# Exit 77 (skipped) when weston, its clients, ImageMagick, the accessibility bus or Qt's Wayland platform
# are not installed.
set -euo pipefail
vimar=$(realpath "$1")
scale=$2
source "$(dirname "$0")/checks.sh"
require_tools weston weston-screenshooter weston-debug convert compare identify
require_atspi
# A private session bus for the accessibility bus.
if [[ -z ${VIMAR_CHECK_BUS:-} ]]; then
    rm -rf "$work"
    exec env VIMAR_CHECK_BUS=1 dbus-run-session -- "$0" "$@"
fi

# The compositor's socket and the program's runtime files stay in the scratch folder.
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
export WAYLAND_DISPLAY=vimar-check
unset DISPLAY QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS QT_ENABLE_HIGHDPI_SCALING QT_AUTO_SCREEN_SCALE_FACTOR
export QT_QPA_PLATFORM=wayland

# The browser shows the program's own folder: the program goes beside the one picture it is to show.
mkdir -p "$work/app"
cp "$vimar" "$work/app/vimar"
convert -size 152x142 xc: +noise Random -scale 400% -type TrueColor "$work/app/blocks.png"
convert -size 600x400 xc: +noise Random -type TrueColor "BMP3:$work/small.bmp"

weston --backend=headless-backend.so --use-pixman --width=1024 --height=768 --scale="$scale" \
    --socket="$WAYLAND_DISPLAY" --no-config --idle-time=0 --debug --log="$work/weston.log" &
compositor=$!
app= bus=
stop() {
    set +e
    [[ -n $app ]] && kill "$app" 2>/dev/null
    kill "$bus" 2>/dev/null
    kill "$compositor" 2>/dev/null
    wait
    rm -rf "$work"
}
trap stop EXIT
for _ in $(seq 50); do [[ -S $XDG_RUNTIME_DIR/$WAYLAND_DISPLAY ]] && break; sleep 0.1; done
[[ -S $XDG_RUNTIME_DIR/$WAYLAND_DISPLAY ]] || { echo "FAIL: weston did not start:"; cat "$work/weston.log"; exit 1; }

/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
bus=$!
(cd "$work" && QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 exec app/vimar small.bmp 2>"$work/stderr") &
app=$!

# The window's line in weston's scene graph, then its surface and opaque rectangles in logical pixels:
# "x1 y1 x2 y2 ox1 oy1 ox2 oy2".
placed() {
    weston-debug scene-graph 2>/dev/null | awk -v title="$1" '
        index($0, "top-level window '\''" title "'\''") { found = 1; next }
        found && /position:/ { gsub(/[(),]|->/, " "); p = $2 " " $3 " " $4 " " $5 }
        found && /opaque:/ { gsub(/[(),]|->|\]/, " "); print p, $2, $3, $4, $5; exit }
        found && /View [0-9]+ \(/ { exit }'
}
where=
for _ in $(seq 100); do
    if ! kill -0 $app 2>/dev/null; then
        if grep -q 'Could not find the Qt platform plugin "wayland"' "$work/stderr"; then
            echo "SKIP: Qt's Wayland platform (qt6-wayland) not installed"
            exit 77
        fi
        echo "FAIL: vimar ended:"
        cat "$work/stderr"
        exit 1
    fi
    where=$(placed small.bmp)
    [[ -n $where ]] && break
    sleep 0.1
done
[[ -n $where ]] || { echo "FAIL: no window named small.bmp in weston's scene graph"; exit 1; }
sleep 1 # the first frames settle
read -r x1 y1 x2 y2 ox1 oy1 ox2 oy2 <<<"$(placed small.bmp)"

# The whole output in device pixels, as a PNG whose path goes to $screenshot.
shoot() {
    rm -rf "$work/shots"
    mkdir "$work/shots"
    (cd "$work/shots" && weston-screenshooter)
    screenshot=$(compgen -G "$work/shots/*.png" | head -1)
    [[ -n $screenshot ]] || { echo "FAIL: weston-screenshooter wrote no screenshot"; exit 1; }
    if [[ -n ${VIMAR_SHOTS:-} ]]; then cp "$screenshot" "$VIMAR_SHOTS/wayland-scale$scale-$1.png"; fi
}
# Waits until weston's scene graph holds a window of this title; its rectangles go to $where.
wait_placed() {
    where=
    for _ in $(seq 100); do
        where=$(placed "$1")
        [[ -n $where ]] && return 0
        sleep 0.1
    done
    echo "FAIL: no window named $1 in weston's scene graph"
    exit 1
}
shoot screen
read -r screen_w screen_h < <(identify -format '%w %h\n' "$screenshot")
echo "scale $scale: screen ${screen_w}x${screen_h} device pixels"
[[ "$screen_w $screen_h" == "$((1024 * scale)) $((768 * scale))" ]] ||
    { echo "FAIL: the screenshot is not the output's device pixels"; exit 1; }

cw=$(((ox2 - ox1) * scale)) ch=$(((oy2 - oy1) * scale))
echo "image window: weston placed it at $x1, $y1 (logical; centred would be" \
    "$(((1024 - (x2 - x1)) / 2)), $(((768 - (y2 - y1)) / 2))), client area ${cw}x${ch} device pixels" \
    "for the 600x400 picture"
[[ "$cw $ch" == "600 400" ]] || { echo "FAIL: the client area is not the picture's size in device pixels"; exit 1; }

convert "$screenshot" -crop "600x400+$((ox1 * scale))+$((oy1 * scale))" +repage "$work/window.png"
d=$(compare -metric AE "$work/window.png" "$work/small.bmp" null: 2>&1 || true)
echo "image window: $d of 240000 pixels differ from the file"
[[ $d == 0 ]] || { echo "FAIL: the picture is not on the screen pixel for pixel"; exit 1; }

# --- a thumbnail at the screen's resolution
/usr/bin/python3 "$here/do_action.py" "push button" "Browse Images"
wait_placed Browser
sleep 3 # the thumbnail arrives from a worker
read -r _ _ _ _ bx by _ _ <<<"$(placed Browser)"
shoot browser
# The first cell's picture is 76 x 71 logical pixels at 7, 22 in the client area, 2 device pixels left out
# at each side as on X11.
convert "$screenshot" -crop "$((76 * scale - 4))x$((71 * scale - 4))+$(((bx + 7) * scale + 2))+$(((by + 22) * scale + 2))" \
    +repage -depth 8 "$work/thumbnail.ppm"
read -r repeated spread < <(python3 "$here/thumbnail_pixels.py" "$work/thumbnail.ppm")
echo "thumbnail: $((76 * scale - 4))x$((71 * scale - 4)) device pixels read, neighbours equal in $repeated" \
    "of pairs, spread $spread"
awk -v r="$repeated" -v sp="$spread" 'BEGIN { exit !(r < 0.1 && sp > 20) }' ||
    { echo "FAIL: the thumbnail is blank or made of repeated pixels, not the screen's resolution"; exit 1; }

echo "PASS"
