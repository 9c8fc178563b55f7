// Vimar: an image viewer and converter. `vimar FILE` opens a picture or a movie; see commandline.h.
#include "application.h"
#include "commandline.h"
#include "sandbox/client.h"
#include "screen_depth.h"
#include "startup.h"

#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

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

QStringList arguments(int argc, char** argv) {
    QStringList list;
    for (int i = 1; i < argc; ++i)
        list.append(QFile::decodeName(argv[i]));
    return list;
}
} // namespace

int main(int argc, char** argv) {
    // Before Qt sees the arguments, which needs a display: --help and --version answer anywhere.
    const CommandLine early = ParseCommandLine(arguments(argc, argv));
    if (early.action == CommandLine::Help || early.action == CommandLine::Version) {
        std::fputs(qPrintable(early.action == CommandLine::Help ? CommandLineHelp() : CommandLineVersion()),
                   stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (!displayReachable()) {
        std::fprintf(stderr,
                     "vimar: no display found (DISPLAY is not set); to run Vimar without a screen, "
                     "use: xvfb-run -s \"-screen 0 1024x768x24\" %s\n",
                     argv[0]);
        return 1;
    }
    TApplication application(argc, argv); // takes Qt's own options out of argv
    const CommandLine line = ParseCommandLine(arguments(argc, argv));
    if (line.action == CommandLine::Usage) {
        std::fprintf(stderr, "vimar: %s\nTry 'vimar --help' for more information.\n", qPrintable(line.error));
        return 2;
    }
    // Refused before any window exists: on such a screen Qt would draw nothing and crash later.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        if (const std::optional<QString> message = UnsupportedDepthMessage(screen->depth())) {
            std::fprintf(stderr, "vimar: %s\n", qPrintable(*message));
            if (QGuiApplication::platformName() == QLatin1String("xcb"))
                ShowPlainX11MessageBox(QStringLiteral("Vimar"), *message);
            return 1;
        }
    }
    // The decoder workers start while the windows are made, so the first picture finds them ready.
    ip::sandbox::start();
    CreateVimarForms(application);
    // Once the loop runs the main window is up, as it is when a user chooses a command.
    if (!line.files.isEmpty()) QTimer::singleShot(0, [files = line.files] { OpenFromCommandLine(files); });
    return application.Run();
}
