// Vimar: an image viewer and converter. The program reads no command line.
#include "application.h"
#include "startup.h"

#include <cstdio>
#include <cstdlib>

namespace {
// Qt aborts with a long message when no display can be reached; say it plainly instead.
bool displayReachable() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform) return true; // the user chose a platform (offscreen, vnc, ...)
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}
} // namespace

int main(int argc, char** argv) {
    if (!displayReachable()) {
        std::fprintf(stderr,
                     "vimar: no display found (DISPLAY is not set); to run Vimar without a screen, "
                     "use: xvfb-run -s \"-screen 0 1024x768x24\" %s\n",
                     argv[0]);
        return 1;
    }
    TApplication application(argc, argv);
    CreateVimarForms(application);
    return application.Run();
}
