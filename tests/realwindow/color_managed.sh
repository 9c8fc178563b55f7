#!/usr/bin/env bash
# Tagged pictures read back from the screen, against lcms's own conversion (one level of slack): the image
# window, the full-screen view and a browser thumbnail on a screen without a profile (sRGB), then the image
# window on a screen whose root window carries an _ICC_PROFILE, then two monitors with profiles of their
# own (_ICC_PROFILE, _ICC_PROFILE_1): a window moved from one to the other, a profile set, changed and
# removed while the program runs, and a thumbnail on a monitor whose profile swaps red and green.
# SwappedRedAndGreen.icc must show red as green.
# Exit 77 (skipped) when Xvfb, openbox, xdotool, ImageMagick's import or colord-data are not installed.
set -euo pipefail
vimar=$1 fixture=$2
source "$(dirname "$0")/checks.sh"
require_tools xvfb-run openbox xwininfo xprop xdotool python3 import
icc=/usr/share/color/icc/colord
[[ -f $icc/SwappedRedAndGreen.icc ]] || { echo "SKIP: colord-data not installed"; exit 77; }
mkdir -p "$work/app"
cp "$vimar" "$work/app/vimar"
"$fixture" "$work/swapped.png" "$icc/SwappedRedAndGreen.icc" 255 0 0 >"$work/swapped.want"
"$fixture" "$work/adobe.png" "$icc/AdobeRGB1998.icc" 200 60 40 >"$work/adobe.want"
"$fixture" "$work/prophoto.png" "$icc/ProPhotoRGB.icc" 60 160 200 >"$work/prophoto.want"
# The browser shows the program's folder: its one picture is the first cell.
"$fixture" "$work/app/cell.png" "$icc/ProPhotoRGB.icc" 90 140 30 >"$work/cell.want"
"$fixture" "$work/onadobe.png" "$icc/ProPhotoRGB.icc" 60 160 200 "$icc/AdobeRGB1998.icc" >"$work/onadobe.want"
# The two-monitor session's picture, as each monitor's profile shows it.
"$fixture" "$work/wander.png" "$icc/ProPhotoRGB.icc" 200 60 40 >"$work/wander-srgb.want"
"$fixture" "$work/wander.png" "$icc/ProPhotoRGB.icc" 200 60 40 "$icc/SwappedRedAndGreen.icc" >"$work/wander-swapped.want"
"$fixture" "$work/wander.png" "$icc/ProPhotoRGB.icc" 200 60 40 "$icc/AdobeRGB1998.icc" >"$work/wander-adobe.want"
# Its browser shows a folder of its own, with an untagged red picture.
mkdir -p "$work/app2"
cp "$vimar" "$work/app2/vimar"
"$fixture" "$work/app2/red.png" - 255 0 0 "$icc/SwappedRedAndGreen.icc" >"$work/red-swapped.want"
read -r r g b <"$work/red-swapped.want"
((r <= 1 && g >= 254 && b <= 1)) || { echo "FAIL: lcms does not make sRGB red green on the swapped screen"; exit 1; }
read -r r g b <"$work/swapped.want"
((r <= 1 && g >= 254 && b <= 1)) || { echo "FAIL: lcms does not make red green through the swapped profile"; exit 1; }

helpers=$(cat <<'HELPERS'
client_at() {
    xwininfo -name "$1" | awk '/Absolute upper-left X/ {x = $4} /Absolute upper-left Y/ {y = $4} END {print x, y}'
}
# The screen's colour at X, Y as "R G B".
pixel() {
    import -window root -crop "1x1+$1+$2" -depth 8 txt:- | awk 'END {print $3}' |
        python3 -c 'import sys; h = sys.stdin.read().strip().lstrip("#"); print(int(h[0:2], 16), int(h[2:4], 16), int(h[4:6], 16))'
}
# Compares the colour at X, Y with the file NAME.want, one level of slack; fails the check otherwise.
expect() { # expect WHAT X Y NAME
    local seen want
    seen=$(pixel "$2" "$3")
    want=$(cat "$work/$4.want")
    echo "$1: screen $seen, lcms $want"
    python3 -c 'import sys; a, b = sys.argv[1].split(), sys.argv[2].split(); sys.exit(any(abs(int(x) - int(y)) > 1 for x, y in zip(a, b)))' "$seen" "$want" ||
        { echo "FAIL: $1 is not drawn as lcms converts it"; exit 1; }
}
HELPERS
)

in_session "$work/app/vimar" <<INNER
$helpers
for name in swapped adobe prophoto; do
    open_image "\$work/\$name.png"
    wait_for "\$name.png"
    sleep 1
    read -r x y < <(client_at "\$name.png")
    expect "image window, \$name" \$((x + 150)) \$((y + 100)) \$name
done
# The full-screen view of the last one: the picture is centred on the 1024 x 768 screen.
xdotool mousemove \$((x + 150)) \$((y + 100)) click 1
wait_for FullSlide
sleep 1
expect "full-screen view, prophoto" 512 384 prophoto
xdotool key alt+F4
for _ in \$(seq 50); do xwininfo -name FullSlide 2>/dev/null | grep -q IsViewable || break; sleep 0.2; done
open_browser
sleep 3 # the thumbnail arrives from a worker
read -r bx by < <(client_at Browser)
# The first cell's picture is 76 x 71 at 7, 22 in the client area.
expect "browser thumbnail, prophoto" \$((bx + 7 + 38)) \$((by + 22 + 35)) cell
echo "PASS (sRGB screen)"
INNER

# A screen with a profile: set on the root window before the first tagged picture is drawn, when the
# program reads it.
in_session "$work/app/vimar" <<INNER
$helpers
python3 "$here/set_root_profile.py" "$icc/AdobeRGB1998.icc"
open_image "\$work/onadobe.png"
wait_for onadobe.png
sleep 1
read -r x y < <(client_at onadobe.png)
expect "image window on an Adobe RGB screen, prophoto" \$((x + 150)) \$((y + 100)) onadobe
echo "PASS (Adobe RGB screen)"
INNER

# Two monitors side by side on one 2048 x 768 screen: the left one (monitor 0) without a profile, the
# right one (monitor 1) with SwappedRedAndGreen as _ICC_PROFILE_1, set before the program starts.
xvfb_screen=2048x768x24 session_setup="python3 $(printf %q "$here/split_monitors.py") && python3 $(printf %q "$here/set_root_profile.py") $(printf %q "$icc/SwappedRedAndGreen.icc") _ICC_PROFILE_1" \
    in_session "$work/app2/vimar" <<INNER
$helpers
# Moves the window named NAME so that its client area's corner is at X, Y, and waits for the move.
move_to() {
    xdotool search --onlyvisible --name "^\$1\$" windowmove --sync "\$2" "\$3"
    sleep 1
}
open_image "\$work/wander.png"
wait_for wander.png
sleep 1
read -r x y < <(client_at wander.png)
((x < 1024)) || { echo "FAIL: the image window opened on the right monitor (\$x)"; exit 1; }
expect "left monitor, no profile" \$((x + 150)) \$((y + 100)) wander-srgb
move_to wander.png 1200 150
read -r x y < <(client_at wander.png)
((x >= 1024)) || { echo "FAIL: the image window did not move to the right monitor (\$x)"; exit 1; }
expect "moved to the right monitor, swapped" \$((x + 150)) \$((y + 100)) wander-swapped
python3 "$here/set_root_profile.py" "$icc/AdobeRGB1998.icc" _ICC_PROFILE_1
sleep 1
expect "right monitor's profile changed to Adobe RGB" \$((x + 150)) \$((y + 100)) wander-adobe
python3 "$here/set_root_profile.py" --delete _ICC_PROFILE_1
sleep 1
expect "right monitor's profile removed" \$((x + 150)) \$((y + 100)) wander-srgb
# The left monitor's own property is _ICC_PROFILE: the window moved back shows it.
python3 "$here/set_root_profile.py" "$icc/SwappedRedAndGreen.icc" _ICC_PROFILE
move_to wander.png 100 150
read -r x y < <(client_at wander.png)
expect "moved back to the left monitor, swapped since" \$((x + 150)) \$((y + 100)) wander-swapped
python3 "$here/set_root_profile.py" --delete _ICC_PROFILE
python3 "$here/set_root_profile.py" "$icc/SwappedRedAndGreen.icc" _ICC_PROFILE_1
open_browser
sleep 3 # the thumbnail arrives from a worker
move_to Browser 1100 100
read -r bx by < <(client_at Browser)
expect "browser thumbnail on the swapped monitor, red" \$((bx + 7 + 38)) \$((by + 22 + 35)) red-swapped
echo "PASS (two monitors)"
INNER
