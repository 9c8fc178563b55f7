/*
 * Turns the program's arguments into one of four actions and carries out the printing and opening
 * they ask for. main calls ParseCommandLine twice: first on the raw arguments, so that --help and
 * --version answer without a display, and again after Qt has taken its own options out. The files
 * from the second pass go to OpenFromCommandLine. It opens the first name as a movie or an image,
 * as chosen by IsMovieName, inside the application's Guard. CommandLineHelp and CommandLineVersion
 * only build text for the caller to print.
 */
#include "commandline.h"

#include "application.h"
#include "sysutils.h"
#include "uvimar.h"

#include <cstdio>

#ifndef VIMAR_VERSION
#error "VIMAR_VERSION names the program's version"
#endif

CommandLine ParseCommandLine(const QStringList& arguments) {
    CommandLine line;
    // Turns false at the first "--"; every later argument, even "--help" or "-x", is then kept as
    // a file name.
    bool options = true;
    for (const QString& a : arguments) {
        if (options && a == QLatin1String("--")) {
            options = false;
        } else if (options && a == QLatin1String("--help")) {
            // Returns at once, dropping collected names and any earlier error, so "vimar -q
            // --help" prints help rather than a usage message.
            return {CommandLine::Help, {}, {}};
        } else if (options && a == QLatin1String("--version")) {
            return {CommandLine::Version, {}, {}};
        } else if (options && a.startsWith(QLatin1Char('-')) && a.size() > 1) {
            // Kept as the first fault; a later --help still answers, as GNU tools do.
            if (line.error.isEmpty())
                line.error = a.startsWith(QLatin1String("--"))
                                 ? QStringLiteral("unrecognized option '%1'").arg(a)
                                 : QStringLiteral("invalid option -- '%1'").arg(a.mid(1));
        } else {
            // Reached by plain names, by a lone "-" (size 1), and by everything after "--".
            line.files.append(a);
        }
    }
    // Reached only when neither --help nor --version appeared; one bad option makes the whole line
    // Usage, even though names were still collected.
    if (!line.error.isEmpty()) line.action = CommandLine::Usage;
    return line;
}

QString CommandLineHelp() {
    return QStringLiteral(
        "Usage: vimar [OPTION]... [FILE]...\n"
        "View, convert and touch up pictures, browse a folder of thumbnails and play movies.\n"
        "\n"
        "With a FILE, Vimar opens it as File > Open Image does (JPEG, BMP, GIF, PCX,\n"
        "PNG, TIFF), or as File > Open Movie does for an AVI or QuickTime movie (.avi\n"
        ".mov .qt .moov). There is one image window: of several FILEs the first is\n"
        "opened and the others are named on standard error. Each run is a Vimar of\n"
        "its own: a second one leaves the first as it is.\n"
        "\n"
        "      --help     display this help and exit\n"
        "      --version  output version information and exit\n"
        "\n"
        "Qt's own options (-platform, -style, -reverse, ...) are taken too.\n"
        "The converter for scripts is vimar-convert(1).\n");
}

QString CommandLineVersion() {
    // VIMAR_VERSION has to expand to a string literal, because it is pasted between the two
    // literals here.
    return QStringLiteral("vimar (Vimar) " VIMAR_VERSION "\n"
                          "Copyright (C) 2026 The Vimar developers. All rights reserved.\n");
}

bool IsMovieName(const QString& name) {
    // The extension is compared with its dot and upper-cased, so "clip.Mov" matches ".MOV".
    const QString extension = UpperCase(ExtractFileExt(name));
    // The extensions the desktop's AVI and QuickTime types are known by.
    for (const char* movie : {".AVI", ".MOV", ".QT", ".MOOV"})
        if (extension == QLatin1String(movie)) return true;
    return false;
}

void OpenFromCommandLine(const QStringList& files) {
    if (files.isEmpty()) return;
    // Starts at 1 because the first name is the one opened below; for "a.png b.png c.avi", b.png
    // and c.avi are reported.
    for (qsizetype i = 1; i < files.size(); ++i)
        std::fprintf(stderr, "vimar: one file at a time; not opened: %s\n", qPrintable(files[i]));
    const QString& name = files.first();
    // The default handler shows a failure in the box the menu command would show, and the program goes on.
    Application->Guard([&name] {
        // The choice rests on the extension alone, so a movie with any other extension goes to
        // Open Image.
        if (IsMovieName(name))
            Frame->OpenMovieNamed(name);
        else
            Frame->OpenImageNamed(name);
    });
}
