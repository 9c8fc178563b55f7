# The outer half of a real-window check, sourced by the check's script: a scratch folder $work (removed at
# exit), the check's own folder $here, and the X session the check runs in.

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Thumbnails the program keeps for the desktop go to the scratch folder, never to the user's cache.
export XDG_CACHE_HOME="$work/cache"

# Exits 77 (skipped) when one of the tools is not installed.
require_tools() {
    for tool in "$@"; do
        command -v "$tool" >/dev/null || { echo "SKIP: $tool not installed"; exit 77; }
    done
}

# Runs the script on standard input under Xvfb with openbox, once the program given has shown its main
# window; the script sees $work and the helpers of x11_windows.sh. The screen is 1024 x 768, or as
# $xvfb_screen says (WIDTHxHEIGHTxDEPTH); $session_setup, when set, is run before the program starts.
in_session() {
    {
        echo 'set -euo pipefail'
        echo "work=$(printf %q "$work")"
        echo "source $(printf %q "$here/x11_windows.sh")"
        echo "${session_setup-}"
        echo "start_session $(printf %q "$1")"
        echo 'wait_for Vimar'
        cat
    } | xvfb-run -a -s "-screen 0 ${xvfb_screen:-1024x768x24}" bash -s
}

# Exits 77 (skipped) when the accessibility bus or the Python reader of it is not installed.
require_atspi() {
    require_tools dbus-run-session
    [[ -x /usr/libexec/at-spi-bus-launcher ]] || { echo "SKIP: at-spi2-core not installed"; exit 77; }
    /usr/bin/python3 -c 'import pyatspi' 2>/dev/null || { echo "SKIP: python3-pyatspi not installed"; exit 77; }
}

# As in_session, on a private accessibility bus with the program's widgets on it, as a screen reader
# sees them; the script can read them with /usr/bin/python3 and pyatspi.
in_accessible_session() {
    {
        echo 'set -euo pipefail'
        echo "work=$(printf %q "$work")"
        echo "here=$(printf %q "$here")"
        echo "source $(printf %q "$here/x11_windows.sh")"
        echo '/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &'
        echo 'export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1'
        echo "start_session $(printf %q "$1")"
        echo 'wait_for Vimar'
        cat
    } | xvfb-run -a -s "-screen 0 1024x768x24" dbus-run-session -- bash -s 2>&1 | grep -v '^dbus-daemon\|SpiRegistry'
    return "${PIPESTATUS[1]}"
}
