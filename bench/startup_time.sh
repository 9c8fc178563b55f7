#!/usr/bin/env bash
# Start-up in a big folder, as a person sees it: from starting the program to its main window viewable under
# a window manager, with the program in a folder of N pictures' names (20000 by default) against the same
# program in a folder of its own alone. The browser lists its executable's folder before the main window
# shows, so the difference is the listing's cost. Also times `ls` listing and sorting the same folder, the
# reference a user would compare with. Medians of $RUNS (9 by default); prints the ratio last.
#   bench/startup_time.sh build/app/vimar [N]
set -euo pipefail
exe=$(realpath "$1")
n=${2:-20000}
for t in xvfb-run openbox xwininfo xprop; do command -v $t >/dev/null || { echo "startup_time: needs $t"; exit 2; }; done
work=$(mktemp -d /dev/shm/vimar-startup.XXXXXX)
trap 'rm -rf "$work"' EXIT
# Each folder gets its own copy of the program: the browser lists the folder of the resolved executable.
mkdir -p "$work/empty" "$work/big"
for d in empty big; do
    cp "$exe" "$work/$d/vimar"
    cp "$(dirname "$exe")"/*.so* "$work/$d/" 2>/dev/null || true
done
exts=(jpg tif png pcx gif bmp txt)
(cd "$work/big" && for ((i = 0; i < n; ++i)); do : >"Photo $((i * 7919 % n)) ${exts[i % 7]^^}.${exts[i % 7]}"; done)

xvfb-run -a -s "-screen 0 1024x768x24" bash -s "$work" "$(cd "$(dirname "$0")/../tests/realwindow" && pwd)" <<'INNER'
set -euo pipefail
work=$1
source "$2/x11_windows.sh"
openbox >/dev/null 2>&1 &
sleep 1
ms() { echo $(( ($(date +%s%N) - $1) / 1000000 )); }
median() { printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"; }
start_once() { # ms from exec to the main window mapped
    local t pid
    t=$(date +%s%N)
    # Started from its own folder, as `./vimar` there is: the directory chooser's lists open at the
    # current folder.
    (cd "$(dirname "$1")" && exec "$1") >/dev/null 2>&1 &
    pid=$!
    for _ in $(seq 2000); do
        xwininfo -name Vimar 2>/dev/null | grep -q IsViewable && break
        sleep 0.005
    done
    ms "$t"
    kill $pid 2>/dev/null; wait $pid 2>/dev/null || true
    sleep 0.3
}
e=(); b=(); l=()
for _ in $(seq "${RUNS:-9}"); do
    e+=("$(start_once "$work/empty/vimar")")
    b+=("$(start_once "$work/big/vimar")")
    t=$(date +%s%N); ls "$work/big" >/dev/null; l+=("$(ms "$t")")
done
me=$(median "${e[@]}"); mb=$(median "${b[@]}"); ml=$(median "${l[@]}")
echo "start-up: empty folder ${me} ms (runs ${e[*]}), $(ls "$work/big" | wc -l) names ${mb} ms (runs ${b[*]}), ls ${ml} ms; ratio $(echo "scale=2; $mb / $me" | bc)"
INNER
