#!/usr/bin/env bash
# The program's memory idle, after Open Image of a picture through the real menu, and a minute after the
# picture's window is closed, under Xvfb and openbox; the program and each of its decoder workers:
#   bench/open_memory.sh build/app/vimar PICTURE [SECONDS_AFTER_CLOSE]
# RSS counts the pixel pool's shared pages in every process that maps them; PSS shares them out, so the
# PSS figures add up to what the machine really gives.
set -euo pipefail
xvfb-run -a -s "-screen 0 1024x768x24" bash -s "$(realpath "$1")" "$(realpath "$2")" \
    "$(cd "$(dirname "$0")/../tests/realwindow" && pwd)" "${3:-60}" <<'INNER'
set -euo pipefail
source "$3/x11_windows.sh"
start_session "$1"
wait_for Vimar
sleep 1
pid=$(pgrep -n -f "$1")
kb() { awk -v f="$2:" '$1 == f {print $2}' "$1"; }
report() {
    local total=0 p line
    line="$1:"
    for p in "$pid" $(pgrep -P "$pid"); do
        local rss pss shm
        rss=$(kb /proc/"$p"/status VmRSS); shm=$(kb /proc/"$p"/status RssShmem); pss=$(kb /proc/"$p"/smaps_rollup Pss)
        line+=" $(cat /proc/"$p"/comm)[$p] RSS ${rss} kB (shared pool ${shm} kB) PSS ${pss} kB;"
        total=$((total + pss))
    done
    echo "$line PSS total ${total} kB"
}
report "idle"
open_image "$2"
name=$(basename "$2")
wait_for "$name"
sleep 2
report "after opening $name"
xdotool search --name "^$name\$" windowactivate --sync
sleep 0.3
xdotool key alt+F4
for _ in $(seq 50); do xwininfo -name "$name" 2>/dev/null | grep -q IsViewable || break; sleep 0.2; done
if xwininfo -name "$name" 2>/dev/null | grep -q IsViewable; then echo "FAIL: $name was not closed"; exit 1; fi
sleep 2
report "just after closing it"
sleep "$4"
report "$4 s after closing it"
INNER
