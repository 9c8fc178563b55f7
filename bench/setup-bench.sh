#!/usr/bin/env bash
# Installs what the benchmarks compare against and nothing else: ImageMagick's `convert`. Not needed to
# build, test or run Vimar.
set -euo pipefail
if command -v convert >/dev/null 2>&1; then
    exit 0
fi
sudo=()
if ((EUID != 0)); then sudo=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends imagemagick
