#!/usr/bin/env bash
# Installs every Debian 12 package that Vimar's build, tests and program need; with --package, also the
# tools that scripts/package.sh makes and checks the Debian package with.
# Idempotent: when everything is present it only asks dpkg and returns.
set -euo pipefail

packages=(
    # toolchain
    build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev clang-format
    # Qt 6
    qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-image-formats-plugins
    qt6-qpa-plugins libgl-dev
    # the start-up box on screens Qt cannot draw on
    libxcb1-dev
    # the screens' colour profiles: which monitor a window is on
    libxcb-randr0-dev
    # codecs
    libjpeg62-turbo-dev libpng-dev libtiff-dev libgif-dev zlib1g-dev libdeflate-dev
    # embedded colour profiles
    liblcms2-dev
    # movie playback: the mpv engine, over FFmpeg's demuxers and decoders
    libmpv-dev
    # the movies the tests make
    ffmpeg
    # tests and benchmarks
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    # the test profiles (SwappedRedAndGreen.icc, AdobeRGB1998.icc, ProPhotoRGB.icc)
    colord-data
    # the open-time check (djpeg) and the PNG benchmark's libspng reference
    libjpeg-turbo-progs libspng-dev
    # real-window checks
    xvfb xauth openbox x11-utils xdotool dbus at-spi2-core python3-pyatspi
    # two monitors on one screen for the colour check (through ctypes)
    libxrandr2
    # screenshots of the real-window checks and reading their pixels (import, convert-im6.q16);
    # the clipboard read back in the Edit menu check
    imagemagick xclip
    # the same checks as a native Wayland client: weston's headless compositor, its screenshooter and
    # scene-graph clients, and Qt's Wayland platform
    weston qt6-wayland
    # the program held inside a long operation while Exit is pressed, and a write made to fail there
    gdb
)
if [[ ${1-} == --package ]]; then
    packages+=(
        # the package: dpkg-shlibdeps for its Depends, and the checks of the package and its files
        dpkg-dev file lintian desktop-file-utils appstream man-db
    )
fi

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [[ $status == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]} == 0)); then
    exit 0
fi

echo "setup: installing ${missing[*]}"
sudo=()
if ((EUID != 0)); then sudo=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
