#!/usr/bin/env bash
# Edit > Effects on a real desktop (Xvfb with openbox): open a photograph through the File menu, open the
# effects dialog, apply three filters from the keyboard, leave with File > Exit and see the image window
# take the result. The dialog must be modal and kept above other windows. Screenshots go to $2 (or a
# temporary folder) for a person to look at: dialog.png (third filter previewed), applied.png (after the
# three), result.png (the image window afterwards).
# Exit 77 (skipped) when a tool or the corpus photograph is missing.
set -euo pipefail
vimar=$1
shots=${2:-}
photo=${VIMAR_CORPUS_DIR:-/work/shared/corpus}/jpeg/jpeg-decoder/rgb.jpg
for tool in xvfb-run openbox xwininfo xprop xdotool import; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool not installed"; exit 77; }
done
[[ -f $photo ]] || { echo "SKIP: corpus photograph $photo absent"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
[[ -n $shots ]] || shots=$work
mkdir -p "$shots"
# The dialog's settings file must not come from, nor go to, the user's folder.
export XDG_CONFIG_HOME=$work/config

xvfb-run -a -s "-screen 0 1024x768x24" bash -s "$vimar" "$photo" "$shots" "$(cd "$(dirname "$0")/../realwindow" && pwd)" <<'INNER'
set -euo pipefail
photo=$2
shots=$3
source "$4/x11_windows.sh"
start_session "$1"
wait_for Vimar
open_image "$photo"
wait_for rgb.jpg
sleep 1

open_effects
sleep 1
read -r ow oh left top _ _ < <(outer "Filters and Effects")
first="$ow $oh $left $top"
state=$(xprop -name "Filters and Effects" _NET_WM_STATE)
echo "dialog state: $state"
[[ $state == *_NET_WM_STATE_ABOVE* ]] || { echo "FAIL: the dialog is not kept above other windows"; exit 1; }
[[ $state == *_NET_WM_STATE_MODAL* ]] || { echo "FAIL: the dialog is not modal"; exit 1; }

# Three filters: the list has the focus, so typing a name finds the filter; Ctrl+Return applies it.
apply() {
    xdotool type --delay 30 "$1"
    sleep 1.5 # the preview's debounce and run
    [[ -n ${2:-} ]] && import -window root "$shots/$2"
    xdotool key ctrl+Return
    sleep 3
}
apply Sepia
apply Vignette
apply Twirl dialog.png
import -window root "$shots/applied.png"

# File > Exit hands the result back.
xdotool key alt+f
sleep 0.5
xdotool key e
sleep 2
if xwininfo -name "Filters and Effects" 2>/dev/null | grep -q IsViewable; then
    echo "FAIL: File > Exit did not close the dialog"
    exit 1
fi
import -window root "$shots/result.png"

# The next use opens where this one was, at the same size: the place is remembered with the frame.
open_effects
sleep 1
read -r ow oh left top _ _ < <(outer "Filters and Effects")
echo "second use: outer ${ow}x${oh} at $left, $top (first: $first)"
[[ "$ow $oh $left $top" == "$first" ]] || { echo "FAIL: the dialog moved or changed size between uses"; exit 1; }
xdotool key Escape
sleep 1
if xwininfo -name "Filters and Effects" 2>/dev/null | grep -q IsViewable; then
    echo "FAIL: Escape did not close the dialog"
    exit 1
fi
echo "PASS (screenshots in $shots)"
INNER
