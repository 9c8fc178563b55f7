#!/usr/bin/env bash
# A real window as a person sees it: under Xvfb with a window manager, the main window's outer rectangle
# (frame and title bar included) must be 922 x 691 at 51, 38 on a 1024 x 768 screen.
# Exit 77 (skipped) when Xvfb or openbox are not installed.
set -euo pipefail
vimar=$1
for tool in xvfb-run openbox xwininfo xprop; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool not installed"; exit 77; }
done

xvfb-run -a -s "-screen 0 1024x768x24" bash -s "$vimar" "$(cd "$(dirname "$0")" && pwd)" <<'INNER'
set -euo pipefail
source "$2/x11_windows.sh"
start_session "$1"
wait_for Vimar
sleep 1 # let the frame settle
read -r w h left top cw ch < <(outer Vimar)
echo "client ${cw}x${ch}; outer ${w}x${h}+${left}+${top}"
[[ "${w}x${h}+${left}+${top}" == "922x691+51+38" ]] || { echo "FAIL: expected outer 922x691+51+38"; exit 1; }
echo "PASS"
INNER
