#!/usr/bin/env bash
# PNG saving on four kinds of 24-megapixel picture, as whole commands in one run: vimar-convert against libpng
# at its defaults (zlib level 6, its own choice of filter for each row; bench_png_save --libpng) and
# ImageMagick's convert. The kinds: photo-like (bench/photo_like.h), ImageMagick's plasma, a screen shot and
# line art (bench/picture_kinds.h). For each: wall time (best of REPEAT runs, default 2), size, and both as
# ratios to libpng's; each PNG written by vimar-convert is read back by libpng and compared pixel for pixel.
# The machine is shared, so run it under the build lock:
#   flock /tmp/vimar-build.lock bench/png_kinds.sh build
# Needs imagemagick (scripts/setup.sh installs it).
set -euo pipefail

build=${1:?usage: png_kinds.sh BUILD_DIR [WORK_DIR]}
work=${2:-$(mktemp -d)}
repeat=${REPEAT:-2}
vimar=$(realpath "$build/tools/vimar-convert")
bench=$(realpath "$build/bench/bench_png_save")
# ImageMagick 6 by its own name: a `convert` earlier on the PATH need not be ImageMagick's.
im=$(command -v convert-im6.q16 || command -v convert)
mkdir -p "$work"
cd "$work"

[[ -f photo.bmp ]] || "$bench" --write-kind 0 photo.bmp
[[ -f plasma.bmp ]] || "$im" -seed 1 -size 6000x4000 plasma: -type TrueColor BMP3:plasma.bmp
[[ -f screenshot.bmp ]] || "$bench" --write-kind 1 screenshot.bmp
[[ -f lineart.bmp ]] || "$bench" --write-kind 2 lineart.bmp

best() { # the best wall time, in seconds, of $repeat runs of the command
    local t best=1e9
    for ((i = 0; i < repeat; i++)); do
        /usr/bin/time -f %e -o time.txt "$@" >/dev/null 2>&1
        t=$(cat time.txt)
        best=$(awk -v a="$t" -v b="$best" 'BEGIN { print (a < b ? a : b) }')
    done
    echo "$best"
}
size() { stat -c %s "$1"; }

printf '%-11s | %7s %7s | %7s %7s | %7s %7s | %6s %6s | %6s %6s\n' picture libpng_s MB vimar_s MB convert_s MB \
    v/lp_t v/lp_B v/im_t v/im_B
status=0
for kind in photo plasma screenshot lineart; do
    tl=$(best "$bench" --libpng "$kind.bmp" "$kind-libpng.png")
    tv=$(best "$vimar" "$kind.bmp" "$kind-vimar.png")
    ti=$(best "$im" "$kind.bmp" "$kind-im.png")
    sl=$(size "$kind-libpng.png") sv=$(size "$kind-vimar.png") si=$(size "$kind-im.png")
    "$bench" --same "$kind.bmp" "$kind-vimar.png" || { echo "$kind: vimar's PNG is not the picture"; status=1; }
    awk -v k="$kind" -v tl="$tl" -v tv="$tv" -v ti="$ti" -v sl="$sl" -v sv="$sv" -v si="$si" 'BEGIN {
        printf "%-11s | %7.2f %7.2f | %7.2f %7.2f | %7.2f %7.2f | %6.2f %6.3f | %6.2f %6.3f\n",
            k, tl, sl / 1e6, tv, sv / 1e6, ti, si / 1e6, tv / tl, sv / sl, tv / ti, sv / si }'
done
exit $status
