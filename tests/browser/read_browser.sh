#!/usr/bin/env bash
# Runs Vimar in a folder of pictures (with a long path) under Xvfb with openbox on a private accessibility
# bus, opens the browser through the real menu, reads it and uses it as a screen reader does (AT-SPI). Exit 77 (skipped) when a tool is missing.
set -euo pipefail
vimar=$1
here=$(cd "$(dirname "$0")" && pwd)
launcher=/usr/libexec/at-spi-bus-launcher
for tool in xvfb-run openbox dbus-run-session xdotool xwininfo xprop; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool not installed"; exit 77; }
done
[[ -x $launcher ]] || { echo "SKIP: at-spi2-core not installed"; exit 77; }
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || { echo "SKIP: python3-pyatspi not installed"; exit 77; }
top=$(mktemp -d)
trap 'rm -rf "$top"' EXIT
# A folder whose path is too long for the room left of the "BMP Files Only" box.
work="$top/a folder with a rather long name/and another one below it/photographs of the summer"
mkdir -p "$work"
# Thumbnails the program keeps for the desktop go to the scratch folder, never to the user's cache.
export XDG_CACHE_HOME="$top/cache"
cp "$vimar" "$work/vimar"
# Two small PNGs, one colour each.
python3 - "$work" <<'PY'
import struct, sys, zlib
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
for name, colour in (("Beach.png", b"\xd0\xb0\x60"), ("city.png", b"\x40\x50\x70")):
    rows = b"".join(b"\0" + colour * 64 for _ in range(48))
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 64, 48, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")
    open(f"{sys.argv[1]}/{name}", "wb").write(png)
PY

xvfb-run -a -s "-screen 0 1024x768x24" dbus-run-session -- bash -s "$work" "$here" "$launcher" <<'INNER' 2>&1 |
set -euo pipefail
"$3" --launch-immediately >/dev/null 2>&1 &
source "$2/../realwindow/x11_windows.sh"
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
start_session "$1/vimar"
wait_for Vimar
open_browser
sleep 1
/usr/bin/python3 "$2/read_browser.py" "$1/" Beach.png city.png
INNER
    grep -v '^dbus-daemon\|SpiRegistry'
exit "${PIPESTATUS[0]}"
