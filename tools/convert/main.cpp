// vimar-convert: the image pack's readers and writers from the command line, through the same model the
// image window uses, so a conversion here behaves like Open Image followed by Save Image As.
#include "core/environment.h"
#include "core/multiimage.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>
#include <cstdio>

namespace {

const char kUsage[] =
    "Usage: vimar-convert [--depth 4|8|24] INPUT OUTPUT\n"
    "       vimar-convert [--depth 4|8|24] --info INPUT\n"
    "Reads INPUT with the reader its extension names (.JPG .BMP .GIF .PCX .PNG .TIF) at the\n"
    "given colour depth (24 by default) and writes OUTPUT in the format of its extension,\n"
    "or with --info prints the decoded picture's WIDTH HEIGHT BITS.\n";

void printError(const QString& message) {
    std::fprintf(stderr, "vimar-convert: %s\n", qPrintable(message));
}

int usageError(const QString& message) {
    printError(message);
    std::fputs(kUsage, stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);

    int depth = 24;
    bool info = false;
    QStringList files;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == QLatin1String("--info")) {
            info = true;
        } else if (a == QLatin1String("--depth")) {
            if (++i >= args.size()) return usageError(QStringLiteral("--depth needs a value"));
            depth = args[i].toInt();
            if (depth != 4 && depth != 8 && depth != 24)
                return usageError(QStringLiteral("--depth must be 4, 8 or 24"));
        } else if (a.startsWith(QLatin1String("--"))) {
            return usageError(QStringLiteral("unknown option %1").arg(a));
        } else {
            files.append(a);
        }
    }
    if (files.size() != (info ? 1 : 2)) return usageError(QStringLiteral("wrong number of file names"));

    bool failed = false;
    ip::setErrorSink([&failed](const QString& message) {
        printError(message);
        failed = true;
    });

    ip::MultiImageModel model;
    model.ImageReadRes = depth == 4 ? ip::lColor16 : depth == 8 ? ip::lColor256 : ip::lColor24;
    model.ImageWriteRes = depth == 4 ? ip::sColor16 : depth == 8 ? ip::sColor256 : ip::sColor24;
    model.ILUndo = false; // one picture, nothing to undo

    using SaveOp = void (ip::MultiImageModel::*)(const QString&);
    SaveOp save = nullptr;
    if (!info) {
        const ip::Codec* codec = ip::codecForFileName(files[1]);
        if (!codec) {
            printError(QStringLiteral("unsupported output format: %1 (use .jpg .bmp .gif .pcx .png or .tif)")
                           .arg(files[1]));
            return 1;
        }
        static const struct {
            const char* extension;
            SaveOp op;
        } kSaves[] = {
            {".PNG", &ip::MultiImageModel::SaveAsPNG}, {".PCX", &ip::MultiImageModel::SaveAsPCX},
            {".GIF", &ip::MultiImageModel::SaveAsGIF}, {".JPG", &ip::MultiImageModel::SaveAsJpg},
            {".BMP", &ip::MultiImageModel::SaveAsBMP}, {".TIF", &ip::MultiImageModel::SaveAsTIF},
        };
        for (const auto& s : kSaves)
            if (qstrcmp(s.extension, codec->extension) == 0) save = s.op;
    }

    // The model clears its picture silently for a missing file, as the image window expects; a converter
    // must say so.
    if (!QFileInfo(files[0]).isFile()) {
        printError(QStringLiteral("Cannot open file %1").arg(files[0]));
        return 1;
    }
    model.setImageName(files[0]);
    if (failed) return 1;
    if (model.empty()) {
        printError(QStringLiteral("%1: nothing was decoded").arg(files[0]));
        return 1;
    }

    if (info) {
        const QImage& p = model.picture();
        std::printf("%d %d %d\n", p.width(), p.height(), ip::colorClassOf(p));
        return 0;
    }
    (model.*save)(files[1]);
    return failed ? 1 : 0;
}
