// Vimar: an image viewer and converter. The program reads no command line.
#include "application.h"
#include "screen_depth.h"
#include "startup.h"

#include <QGuiApplication>
#include <QScreen>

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
    // Refused before any window exists: on such a screen Qt would draw nothing and crash later.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        if (const std::optional<QString> message = UnsupportedDepthMessage(screen->depth())) {
            std::fprintf(stderr, "vimar: %s\n", qPrintable(*message));
            if (QGuiApplication::platformName() == QLatin1String("xcb"))
                ShowPlainX11MessageBox(QStringLiteral("Vimar"), *message);
            return 1;
        }
    }
    CreateVimarForms(application);
    return application.Run();
}
