#!/usr/bin/env bash
# Installs what the benchmarks compare against and nothing else: ImageMagick's `convert`. Not needed to
# build, test or run Vimar.
set -euo pipefail
# Asks dpkg rather than the PATH: a `convert` that is not ImageMagick's may stand there.
if [[ $(dpkg-query -W -f='${Status}' imagemagick 2>/dev/null) == "install ok installed" ]]; then
    exit 0
fi
sudo=()
if ((EUID != 0)); then sudo=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends imagemagick
