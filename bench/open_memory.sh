#!/usr/bin/env bash
# The program's memory idle and after Open Image of a picture, through the real menu under Xvfb and openbox:
#   bench/open_memory.sh build/app/vimar PICTURE
set -euo pipefail
xvfb-run -a -s "-screen 0 1024x768x24" bash -s "$(realpath "$1")" "$(realpath "$2")" \
    "$(cd "$(dirname "$0")/../tests/realwindow" && pwd)" <<'INNER'
set -euo pipefail
source "$3/x11_windows.sh"
start_session "$1"
wait_for Vimar
sleep 1
pid=$(pgrep -n -f "$1")
echo "idle: $(grep VmRSS /proc/"$pid"/status)"
open_image "$2"
wait_for "$(basename "$2")"
sleep 2
echo "after opening $(basename "$2"): $(grep VmRSS /proc/"$pid"/status)"
INNER
