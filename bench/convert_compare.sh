#!/usr/bin/env bash
# Whole commands, side by side in one run: vimar-convert against ImageMagick and libvips.
#   1. one 24-megapixel photo-like picture (a BMP) saved as PNG: time and size;
#   2. 40 photo-like 3-megapixel JPEGs (quality 90) to PNG: vimar-convert --jobs 1 and --jobs 2, mogrify
#      -format png, and vips copy run two at a time; wall time and the PNGs' total size.
# Each time is the best of REPEAT runs (default 2; mogrify once: it is by far the slowest). The machine is
# shared, so run it under the build lock:
#   flock /tmp/vimar-build.lock bench/convert_compare.sh build
# Needs imagemagick and libvips-tools (bench/setup-bench.sh); bench_png_save writes the pictures.
set -euo pipefail

build=${1:?usage: convert_compare.sh BUILD_DIR [WORK_DIR]}
work=${2:-$(mktemp -d)}
repeat=${REPEAT:-2}
vimar=$(realpath "$build/tools/vimar-convert")
photo=$(realpath "$build/bench/bench_png_save")
# ImageMagick 6 by its own name: a `convert` earlier on the PATH need not be ImageMagick's.
im=$(command -v convert-im6.q16 || command -v convert)
mogrify=$(command -v mogrify-im6.q16 || command -v mogrify)
mkdir -p "$work"
cd "$work"

seconds() { # "WALL CPU": the best wall time of $1 runs of the rest and that run's user + system time
    local best="" n=$1
    shift
    for ((i = 0; i < n; i++)); do
        prepare
        /usr/bin/time -f '%e %U %S' -o time.txt "$@" >/dev/null 2>&1
        best=$(awk -v best="${best:-1e9 0}" '{ split(best, b, " "); t = $1; c = $2 + $3
            if (t < b[1]) printf "%.2f %.2f", t, c; else print best }' time.txt)
    done
    echo "$best"
}
megabytes() { du -cb "$@" | tail -1 | awk '{ printf "%.2f", $1 / 1e6 }'; }

prepare() { rm -f out-*.png; }
[[ -f photo24.bmp ]] || "$photo" --write-photo photo24.bmp 6000 4000 0
echo "24-megapixel photo-like picture to PNG"
printf '%-28s %8s %8s %8s\n' tool wall_s cpu_s MB
t=$(seconds "$repeat" "$vimar" photo24.bmp out-vimar.png)
printf '%-28s %8s %8s %8s\n' vimar-convert $t "$(megabytes out-vimar.png)"
t=$(seconds 1 "$im" photo24.bmp out-im.png)
printf '%-28s %8s %8s %8s\n' "ImageMagick convert" $t "$(megabytes out-im.png)"
t=$(seconds "$repeat" vips copy photo24.bmp out-vips.png)
printf '%-28s %8s %8s %8s\n' "vips copy" $t "$(megabytes out-vips.png)"

if [[ ! -d jpegs ]]; then
    mkdir -p jpegs
    for i in $(seq -w 1 40); do
        "$photo" --write-photo tmp.bmp 2000 1500 "$i"
        "$im" tmp.bmp -quality 90 "jpegs/photo$i.jpg"
    done
    rm -f tmp.bmp
fi
echo
echo "40 photo-like 3-megapixel JPEGs to PNG"
printf '%-28s %8s %8s %8s\n' tool wall_s cpu_s MB
prepare() { rm -rf out-j1 out-j2 out-mogrify out-vips && mkdir out-mogrify out-vips; }
t1=$(seconds "$repeat" "$vimar" --to png --jobs 1 --out out-j1 jpegs)
printf '%-28s %8s %8s %8s\n' "vimar-convert --jobs 1" $t1 "$(megabytes out-j1/*.png)"
t2=$(seconds "$repeat" "$vimar" --to png --jobs 2 --out out-j2 jpegs)
printf '%-28s %8s %8s %8s\n' "vimar-convert --jobs 2" $t2 "$(megabytes out-j2/*.png)"
t=$(seconds 1 "$mogrify" -path out-mogrify -format png jpegs/*.jpg)
printf '%-28s %8s %8s %8s\n' "mogrify -format png" $t "$(megabytes out-mogrify/*.png)"
t=$(seconds "$repeat" sh -c 'printf "%s\n" jpegs/*.jpg |
    xargs -P 2 -I{} sh -c '"'"'vips copy "$1" "out-vips/$(basename "$1" .jpg).png"'"'"' _ {}')
printf '%-28s %8s %8s %8s\n' "vips copy, two at a time" $t "$(megabytes out-vips/*.png)"
echo "speed-up of --jobs 2 over --jobs 1 (wall): $(echo "$t1 $t2" | awk '{ printf "%.2f", $1 / $3 }')"
