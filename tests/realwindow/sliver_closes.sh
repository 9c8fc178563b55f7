#!/usr/bin/env bash
# A picture whose header cannot be read records a size of 0 x 0; under Xvfb with openbox the image window
# that shows it is still wide enough for its title bar's buttons, and a click on its close box (the right
# end of the title bar in openbox's own theme) hides it.
# Exit 77 (skipped) when Xvfb, openbox or xdotool are not installed.
set -euo pipefail
vimar=$1
source "$(dirname "$0")/checks.sh"
require_tools xvfb-run openbox xwininfo xprop xdotool
printf '\x89PNG\r\n\x1a\nno header chunk follows' >"$work/headless.png"

in_session "$vimar" <<'INNER'
open_image "$work/headless.png"
sleep 2
xdotool key Return # the reader's box: the header cannot be read
wait_for headless.png
sleep 1
read -r ow oh left top cw ch < <(outer headless.png)
echo "client ${cw}x${ch}, outer ${ow}x${oh} at $left, $top"
xdotool mousemove $((left + ow - 11)) $((top + 10)) click 1
sleep 1
if xwininfo -name headless.png 2>/dev/null | grep -q IsViewable; then
    echo "FAIL: the close box did not close the window"
    exit 1
fi
echo "PASS"
INNER
