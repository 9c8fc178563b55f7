#!/usr/bin/env bash
# Runs Vimar under Xvfb with openbox on a private accessibility bus and reads its widgets (AT-SPI).
# Exit 77 (skipped) when the tools for it are not installed.
set -euo pipefail
vimar=$1
here=$(cd "$(dirname "$0")" && pwd)
launcher=/usr/libexec/at-spi-bus-launcher
for tool in xvfb-run openbox dbus-run-session; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool not installed"; exit 77; }
done
[[ -x $launcher ]] || { echo "SKIP: at-spi2-core not installed"; exit 77; }
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || { echo "SKIP: python3-pyatspi not installed"; exit 77; }

xvfb-run -a -s "-screen 0 1024x768x24" dbus-run-session -- bash -s "$vimar" "$here" "$launcher" <<'INNER' 2>&1 |
set -euo pipefail
"$3" --launch-immediately >/dev/null 2>&1 &
openbox >/dev/null 2>&1 &
sleep 1
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$1" >/dev/null 2>&1 &
app=$!
trap 'kill $app 2>/dev/null || true' EXIT
sleep 2
/usr/bin/python3 "$2/read_main_window.py"
INNER
    grep -v '^dbus-daemon\|SpiRegistry'
exit "${PIPESTATUS[0]}"
