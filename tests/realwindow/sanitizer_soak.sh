#!/usr/bin/env bash
# A session a person might have, under Xvfb with a window manager, ended by File > Exit: open a picture,
# a web effect and Undo, the browser in a folder with a long path (its "BMP Files Only" box clicked on and
# off), a movie, then quit. The program must leave by itself with status 0. Built with the sanitizers, it
# must also leave no report: AddressSanitizer, UndefinedBehaviorSanitizer and, at exit, LeakSanitizer write
# theirs into files here, and any such file fails the check (lsan.supp beside this script lists the
# system libraries' allocations kept for the life of the process, each with its reason).
#   sanitizer_soak.sh VIMAR EFFECTS_MODULE CORPUS_DIR
# Exit 77 (skipped) when a tool is missing; the movie step is skipped, visibly, without the corpus.
set -euo pipefail
vimar=$1
effects=$2
corpus=$3
source "$(dirname "$0")/checks.sh"
require_tools xvfb-run openbox xwininfo xprop xdotool python3

# The browser lists the program's own folder: put the program deep enough for its path to run past the
# window's width, with a few pictures beside it.
long="$work/$(printf 'a folder with a rather long name %02d/' 1 2 3 4 5 6)"
mkdir -p "$long"
cp "$vimar" "$long/vimar"
cp "$effects" "$long/"
python3 "$here/make_bmp.py" "$long" second.bmp 64 48
# The picture opened is typed into the file dialog: a short name keeps the typing short.
pictures="$work/p"
mkdir -p "$pictures"
python3 "$here/make_bmp.py" "$pictures" halves.bmp 320 240
movie=""
if [[ -f "$corpus/movie/mov/fixture-mjpeg.mov" ]]; then
    movie="$corpus/movie/mov/fixture-mjpeg.mov"
else
    echo "SKIP (movie step): no corpus at $corpus"
fi
mkdir -p "$work/reports"

xvfb-run -a -s "-screen 0 1024x768x24" bash -s "$long" "$movie" "$work/reports" "$here" "$pictures" <<'INNER'
set -euo pipefail
long=$1
movie=$2
reports=$3
suppressions=$4/lsan.supp
source "$4/x11_windows.sh"
pictures=$5
export ASAN_OPTIONS="log_path=$reports/asan:detect_leaks=1"
export UBSAN_OPTIONS="log_path=$reports/ubsan:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$suppressions:fast_unwind_on_malloc=0:print_suppressions=0"
openbox >/dev/null 2>&1 &
sleep 1
"$long/vimar" >"$reports/../stdout" 2>&1 &
app=$!
trap 'kill $app 2>/dev/null || true' EXIT
wait_for Vimar

menu() { # a menu's item by its keys, once the main window's empty client area has taken the focus
    xdotool mousemove 900 680 click 1
    sleep 0.5
    xdotool key --delay 400 "$@"
    sleep 0.5
}

# The file dialog's completer may still be showing its list when Return comes (the sanitizers slow every
# keystroke's handling): that Return takes the completion, so it is pressed again while the dialog stays.
# Windows come up slower under the sanitizers than wait_for allows: wait up to 30 s, with a screenshot when
# one never comes.
wait_long() {
    for _ in $(seq 150); do
        xwininfo -name "$1" 2>/dev/null | grep -q IsViewable && return 0
        sleep 0.2
    done
    [[ -n "${VIMAR_SHOTS:-}" ]] && import -window root "$VIMAR_SHOTS/soak-no-$1.png"
    echo "FAIL: no window named $1"
    exit 1
}
confirm_dialog() {
    for _ in $(seq 10); do
        sleep 1
        xwininfo -name Open 2>/dev/null | grep -q IsViewable || return 0
        xdotool key Return
    done
}
open_slowly() { # File > Open Image or Open Movie by its key, the name typed at a pace a slow build keeps up with
    xdotool mousemove 900 680 click 1
    sleep 0.5
    xdotool key alt+f
    sleep 0.5
    xdotool key "$1"
    wait_long Open
    sleep 0.5
    xdotool key ctrl+a
    xdotool type --delay 40 "$2"
    sleep 0.5
    xdotool key Return
    confirm_dialog
}
open_slowly o "$pictures/halves.bmp"
wait_long halves.bmp
echo "ok: a picture opened"
menu alt+e w Return # Web Effects, Button
sleep 2
menu alt+e w Down Return # Tile Background
sleep 2
menu alt+e m # Watermark
sleep 2
menu alt+e u # Undo
sleep 1
echo "ok: web effects and Undo ran"

[[ -n "${VIMAR_SHOTS:-}" ]] && import -window root "$VIMAR_SHOTS/soak-before-browser.png"
menu alt+f b
wait_long Browser
sleep 2
read -r _ _ left top _ _ < <(outer Browser)
# "BMP Files Only" sits at 232, 424 of the client area; the frame's top and left margins are added back.
read -r l _ t _ < <(xprop -name Browser _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
for _ in 1 2; do
    xdotool mousemove $((left + l + 240)) $((top + t + 432)) click 1
    sleep 2
done
xdotool key alt+F4
for _ in $(seq 50); do xwininfo -name Browser 2>/dev/null | grep -q IsViewable || break; sleep 0.2; done
echo "ok: the browser opened in a long path, its box clicked twice, closed"

if [[ -n "$movie" ]]; then
    [[ -n "${VIMAR_SHOTS:-}" ]] && import -window root "$VIMAR_SHOTS/soak-before-movie.png"
    open_slowly m "$movie"
    wait_long "$(basename "$movie")"
    sleep 2
    xdotool search --name "^$(basename "$movie")\$" windowactivate --sync key alt+F4 >/dev/null 2>&1 || true
    for _ in $(seq 50); do xwininfo -name "$(basename "$movie")" 2>/dev/null | grep -q IsViewable || break; sleep 0.2; done
    if xwininfo -name "$(basename "$movie")" 2>/dev/null | grep -q IsViewable; then
        [[ -n "${VIMAR_SHOTS:-}" ]] && import -window root "$VIMAR_SHOTS/soak-movie-open.png"
        echo "FAIL: the movie window did not close within 10 s"
        exit 1
    fi
    echo "ok: a movie played and its window closed"
fi

menu alt+f e # Exit
for _ in $(seq 300); do kill -0 $app 2>/dev/null || break; sleep 0.1; done
if kill -0 $app 2>/dev/null; then
    echo "FAIL: the program did not quit"
    [[ -n "${VIMAR_SHOTS:-}" ]] && import -window root "$VIMAR_SHOTS/soak-no-quit.png"
    kill -9 $app
    exit 1
fi
status=0
wait $app || status=$?
echo "$status" >"$reports/../status"
INNER

status=$(cat "$work/status" 2>/dev/null || echo none)
shopt -s nullglob
found=("$work"/reports/*)
if ((${#found[@]})); then
    for f in "${found[@]}"; do
        echo "FAIL: sanitizer report $(basename "$f"):"
        cat "$f"
    done
    exit 1
fi
if [[ $status != 0 ]]; then
    echo "FAIL: the program exited with status $status; its output:"
    cat "$work/stdout"
    exit 1
fi
echo "PASS: File > Exit ended the program with status 0, and no sanitizer report"
