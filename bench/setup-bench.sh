#!/usr/bin/env bash
# Installs what the benchmarks compare against and nothing else: ImageMagick's `convert`, and OpenCV's
# imgproc for the filter benchmark. Not needed to build, test or run Vimar.
set -euo pipefail
# Asks dpkg rather than the PATH: a `convert` that is not ImageMagick's may stand there.
missing=()
for package in imagemagick libopencv-imgproc-dev; do
    if [[ $(dpkg-query -W -f='${Status}' "$package" 2>/dev/null) != "install ok installed" ]]; then
        missing+=("$package")
    fi
done
if ((${#missing[@]} == 0)); then exit 0; fi
sudo=()
if ((EUID != 0)); then sudo=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
