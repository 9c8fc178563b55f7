#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default
# A failed test runs once more before it fails the run: the movie test can, rarely, meet a hang inside Qt 6.4's
# GStreamer player that no test of ours has reproduced on demand. ctest's log still shows the first failure.
ctest --preset default --repeat until-pass:2 "$@"
