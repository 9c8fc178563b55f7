#!/usr/bin/env bash
# `vimar FILE` as a desktop's Open With runs it, under Xvfb with a window manager: the picture's window comes
# up beside the main window, its client area the picture's size and its outer rectangle centred, as after
# File > Open Image; of two names only the first is opened, and the second is named on stderr. --help and
# --version answer where no display can be reached; an unknown option is refused with status 2.
# Exit 77 (skipped) when Xvfb, openbox or xdotool are not installed.
set -euo pipefail
vimar=$1
source "$(dirname "$0")/../realwindow/checks.sh"
require_tools xvfb-run openbox xwininfo xprop xdotool python3

help=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$vimar" --help)
[[ $help == "Usage: vimar [OPTION]... [FILE]..."* ]] || { echo "FAIL: --help printed: $help"; exit 1; }
version=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$vimar" --version | head -1)
[[ $version =~ ^vimar\ \(Vimar\)\ [0-9]+\.[0-9]+ ]] || { echo "FAIL: --version printed: $version"; exit 1; }
status=0
said=$(QT_QPA_PLATFORM=offscreen "$vimar" --fullscreen 2>&1) || status=$?
[[ $status == 2 && $said == *"unrecognized option '--fullscreen'"* ]] ||
    { echo "FAIL: an unknown option gave status $status: $said"; exit 1; }
echo "--help, --version and an unknown option: as GNU tools answer"

python3 "$here/make_bmp.py" "$work" "first picture.bmp" 640 480 second.bmp 300 200
cd "$work" # a relative name, as a file manager may hand it over

xvfb-run -a -s "-screen 0 1024x768x24" bash -s <<INNER
set -euo pipefail
source $(printf %q "$here/x11_windows.sh")
# The program's own stderr, where the names it did not open are listed.
start_session bash -c 'exec "\$0" "\$@" 2>"$work/stderr"' $(printf %q "$vimar") "first picture.bmp" second.bmp
wait_for Vimar
wait_for "first picture.bmp"
sleep 1 # let the frame settle
read -r ow oh left top cw ch < <(outer "first picture.bmp")
echo "first picture.bmp: client \${cw}x\${ch}, outer \${ow}x\${oh} at \$left, \$top"
[[ "\$cw \$ch" == "640 480" ]] || { echo "FAIL: client area is not the picture's 640 x 480"; exit 1; }
expected="\$(((1024 - ow) / 2)) \$(((768 - oh) / 2))"
[[ "\$left \$top" == "\$expected" ]] || { echo "FAIL: outer rectangle not centred: expected \$expected"; exit 1; }
if xwininfo -name second.bmp >/dev/null 2>&1; then echo "FAIL: the second name was opened too"; exit 1; fi
INNER
grep -q "not opened: second.bmp" "$work/stderr" || { echo "FAIL: stderr does not name second.bmp:"; cat "$work/stderr"; exit 1; }
echo "PASS"
