#!/usr/bin/env bash
# Builds the Debian package vimar_VERSION_amd64.deb from the default build (build/), checks it, and with
# --install installs it:
#   bash scripts/package.sh [--install] [--out DIR]        (DIR: where the .deb goes; build/ by default)
# The package is made by CPack's DEB generator from `cmake --install`'s tree, the binaries stripped; its
# Depends line is what dpkg-shlibdeps finds the binaries linked against, so only run-time packages.
# Then the desktop entry and the AppStream metadata are validated, and lintian reads the package.
set -euo pipefail
cd "$(dirname "$0")/.."

install=0
out=build
while (($#)); do
    case $1 in
        --install) install=1 ;;
        --out) out=${2:?--out needs a folder}; shift ;;
        *) echo "usage: scripts/package.sh [--install] [--out DIR]" >&2; exit 2 ;;
    esac
    shift
done

scripts/setup.sh --package
cmake --preset default >/dev/null
# Only what the package holds: after scripts/test.sh this is already built.
cmake --build --preset default --target vimar vimar-convert vimar-decoder vimar_effects vimar_desktop_files

mkdir -p "$out"
out=$(cd "$out" && pwd)
rm -f "$out"/vimar_*_amd64.deb
(cd build && cpack -G DEB -B "$out/cpack" >/dev/null)
mv "$out"/cpack/vimar_*_amd64.deb "$out"/
rm -rf "$out/cpack"
deb=$(ls "$out"/vimar_*_amd64.deb)
echo "package: $deb ($(stat -c %s "$deb") bytes)"
dpkg-deb --field "$deb" Version Installed-Size Depends | sed 's/^/  /'

# The files as installed, checked by the desktop's own validators.
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
dpkg-deb -x "$deb" "$tree"
desktop-file-validate "$tree"/usr/share/applications/*.desktop
appstreamcli validate --no-net --pedantic "$tree"/usr/share/metainfo/*.metainfo.xml
for page in vimar vimar-convert; do
    # Warnings of the manual page formatter (bad requests, lines it cannot fit) fail the build.
    warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l "$tree/usr/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
    [[ -z $warnings ]] || { echo "$page.1: $warnings" >&2; exit 1; }
done

# Every lintian finding is fixed, or left here with the reason (all of these are of lintian's "info" level):
suppressed=(
    # CPack strips with plain `strip`, which keeps the compiler's version note (.comment, tens of bytes in a
    # binary); dh_strip would drop it too. Nothing at run time reads it.
    binary-has-unneeded-section
    # The package holds the binaries the test suite ran, compiled with the project's own flags, which do not
    # define _FORTIFY_SOURCE (Debian's build flags would). Adding it recompiles every object of every build
    # and build type, so it is the project's decision, not the package's; the binaries are linked with
    # -z relro -z now and as position-independent executables.
    hardening-no-fortify-functions
)
lintian_args=(--fail-on error,warning --display-info --tag-display-limit 0)
lintian_args+=(--suppress-tags "$(IFS=,; echo "${suppressed[*]}")")
echo "lintian:"
if ! lintian "${lintian_args[@]}" "$deb" | sed 's/^/  /'; then
    echo "lintian reports errors or warnings" >&2
    exit 1
fi

if ((install)); then
    sudo=()
    ((EUID == 0)) || sudo=(sudo)
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "$deb"
fi
