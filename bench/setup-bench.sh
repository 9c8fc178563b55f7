#!/usr/bin/env bash
# Installs what the benchmarks compare against and nothing else: ImageMagick's `convert`, OpenCV's imgproc
# for the filter benchmark, and for convert_compare.sh libvips's `vips` and GNU time. Not needed to build,
# test or run Vimar.
set -euo pipefail
# Asks dpkg rather than the PATH: a `convert` that is not ImageMagick's may stand there.
missing=()
for p in imagemagick libopencv-imgproc-dev libvips-tools time; do
    [[ $(dpkg-query -W -f='${Status}' "$p" 2>/dev/null) == "install ok installed" ]] || missing+=("$p")
done
((${#missing[@]} == 0)) && exit 0
sudo=()
if ((EUID != 0)); then sudo=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
