#!/usr/bin/env bash
# Makes the AppStream screenshots (1024 x 768) from a build, under Xvfb with openbox, of a picture made here:
#   bash packaging/screenshots.sh build/app/vimar assets/screenshots
# picture.png: a photograph opened by `vimar FILE` beside the main window; effects.png: the Filters and
# Effects dialog previewing Sepia on it. Needs xvfb-run, openbox, xdotool, xwininfo and ImageMagick.
set -euo pipefail
vimar=$(realpath "$1")
out=$(mkdir -p "$2" && cd "$2" && pwd)
here=$(cd "$(dirname "$0")/../tests/realwindow" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache
# A landscape of our own: a seeded plasma sky over darker hills.
convert -seed 11 -size 560x360 plasma:skyblue-white \( -size 560x140 -seed 5 plasma:darkgreen-olive \) \
    -gravity south -composite -quality 92 "$work/landscape.jpg"

xvfb-run -a -s "-screen 0 1024x768x24" bash -s <<INNER
set -euo pipefail
source $(printf %q "$here/x11_windows.sh")
start_session $(printf %q "$vimar") $(printf %q "$work/landscape.jpg")
wait_for Vimar
wait_for landscape.jpg
sleep 1.5
import -window root $(printf %q "$out/picture.png")
open_effects
sleep 1
xdotool type --delay 30 Sepia
sleep 2
import -window root $(printf %q "$out/effects.png")
INNER
# No time stamps or other chunks that would change the bytes at every run.
for shot in "$out"/picture.png "$out"/effects.png; do
    convert "$shot" -strip "$shot"
    identify -format '%f %wx%h %b\n' "$shot"
done
