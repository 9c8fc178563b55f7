#!/usr/bin/env bash
# Installs the package built by scripts/package.sh, runs what it installed, purges it and shows that
# nothing of it is left. CI runs it; it changes the machine's installed packages, so run it as root (or with
# sudo) on a machine where that is wanted:   bash scripts/check_package.sh build/vimar_*_amd64.deb
set -euo pipefail
deb=$(realpath "${1:?usage: scripts/check_package.sh PACKAGE.deb}")
here=$(cd "$(dirname "$0")/.." && pwd)
sudo=()
((EUID == 0)) || sudo=(sudo)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export DEBIAN_FRONTEND=noninteractive

echo "== install $(basename "$deb")"
"${sudo[@]}" apt-get install -y -q "$deb" 2>&1 | grep -v '^\(Reading\|Building\|(Reading\|debconf\)'
dpkg-query -W -f='${Package} ${Version} ${Status}\n' vimar
dpkg -L vimar >"$work/files"
echo "dpkg -L vimar: $(wc -l <"$work/files") paths"
while IFS= read -r path; do
    [[ -d $path && ! -L $path ]] || echo "  $path"
done <"$work/files"

echo "== run"
command -v vimar vimar-convert
vimar-convert --version | head -1
python3 "$here/tests/realwindow/make_bmp.py" "$work" "first picture.bmp" 320 200 b.bmp 64 48
vimar-convert "$work/first picture.bmp" "$work/first picture.png"
echo "vimar-convert first picture.bmp first picture.png: $(vimar-convert --info "$work/first picture.png")"
find "$work" -name '*.bmp' -print0 | vimar-convert --to gif -0 --files-from - 2>&1 | tail -1
man -w vimar-convert vimar
# The installed program, as a desktop starts it: the picture's window must come up.
env -u XDG_CACHE_HOME XDG_CACHE_HOME="$work/cache" xvfb-run -a -s "-screen 0 1024x768x24" bash -s <<INNER
set -euo pipefail
openbox >/dev/null 2>&1 &
wm=\$!
sleep 1
vimar $(printf %q "$work/first picture.bmp") &
app=\$!
trap "kill \$app \$wm 2>/dev/null || true" EXIT
for _ in \$(seq 100); do
    if xwininfo -name "first picture.bmp" 2>/dev/null | grep -q IsViewable; then
        echo "installed vimar: window 'first picture.bmp' is up: \$(xwininfo -name 'first picture.bmp' | awk '/-geometry/ {print \$2}')"
        exit 0
    fi
    sleep 0.2
done
echo "FAIL: the installed vimar showed no window for the picture"
exit 1
INNER

echo "== purge"
"${sudo[@]}" apt-get purge -y -q vimar 2>&1 | grep -v '^\(Reading\|Building\|(Reading\|debconf\)'
if dpkg-query -W -f='${Status}\n' vimar 2>/dev/null | grep -q installed; then
    echo "FAIL: vimar is still installed"
    exit 1
fi
left=0
while IFS= read -r path; do
    # Folders such as /usr/share/man/man1 belong to other packages too; the package's own ones must go.
    if [[ -d $path && ! -L $path ]]; then
        [[ $path == */vimar || $path == */vimar/* ]] && { echo "left: $path/"; left=1; }
    elif [[ -e $path || -L $path ]]; then
        echo "left: $path"
        left=1
    fi
done <"$work/files"
((left == 0)) || { echo "FAIL: files of the package are left after the purge"; exit 1; }
ls -d /usr/libexec/vimar /usr/share/doc/vimar /usr/bin/vimar /usr/bin/vimar-convert 2>&1 | sed 's/^/  /' || true
echo "after the purge: none of the $(wc -l <"$work/files") paths of dpkg -L is left (shared folders aside)"
