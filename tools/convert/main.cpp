// vimar-convert: the image pack's readers and writers from the command line, through the same model the
// image window uses, so a conversion here behaves like Open Image followed by Save Image As.
#include "batch.h"
#include "conversion.h"
#include "core/codec.h"
#include "core/environment.h"
#include "core/multiimage.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>
#include <QThread>
#include <cstdio>

namespace {

const char kUsage[] =
    "Usage: vimar-convert [--depth 4|8|24] INPUT OUTPUT\n"
    "       vimar-convert [--depth 4|8|24] --info INPUT\n"
    "       vimar-convert [--depth 4|8|24] --to FORMAT [--out DIR] [--jobs N] [--recursive]\n"
    "                     [--overwrite] INPUT...\n"
    "Reads INPUT with the reader its extension names (.JPG .BMP .GIF .PCX .PNG .TIF) at the\n"
    "given colour depth (24 by default) and writes OUTPUT in the format of its extension,\n"
    "or with --info prints the decoded picture's WIDTH HEIGHT BITS.\n"
    "With --to, converts every INPUT file, and the pictures of every INPUT folder (with\n"
    "--recursive, of its subfolders too), to FORMAT (jpg bmp gif pcx png tif): each output is\n"
    "the input's name with the new extension, beside the input or under DIR, where the\n"
    "folders below an INPUT folder are kept. Existing outputs are skipped unless --overwrite.\n"
    "N files are converted at a time (default: the number of processors). Exit status:\n"
    "0 when nothing failed, 1 when a file failed, 2 for bad arguments.\n";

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
    convert::BatchOptions batch;
    bool toGiven = false;
    QString batchOnly; // an option that makes sense only with --to
    const auto value = [&args](qsizetype& i) { return ++i < args.size() ? args[i] : QString(); };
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
        } else if (a == QLatin1String("--to")) {
            QString format = value(i).toLower();
            if (format.startsWith(QLatin1Char('.'))) format.remove(0, 1);
            if (format.isEmpty() || !ip::codecForExtension(QLatin1Char('.') + format.toUpper()))
                return usageError(QStringLiteral("--to must be one of %1").arg(ip::extensionList()));
            batch.extension = format;
            toGiven = true;
        } else if (a == QLatin1String("--out")) {
            batch.outDir = value(i);
            if (batch.outDir.isEmpty()) return usageError(QStringLiteral("--out needs a folder"));
            batchOnly = a;
        } else if (a == QLatin1String("--jobs")) {
            bool ok = false;
            batch.jobs = value(i).toInt(&ok);
            if (!ok || batch.jobs < 1 || batch.jobs > 256)
                return usageError(QStringLiteral("--jobs must be a number from 1 to 256"));
            batchOnly = a;
        } else if (a == QLatin1String("--recursive")) {
            batch.recursive = true;
            batchOnly = a;
        } else if (a == QLatin1String("--overwrite")) {
            batch.overwrite = true;
            batchOnly = a;
        } else if (a.startsWith(QLatin1String("--"))) {
            return usageError(QStringLiteral("unknown option %1").arg(a));
        } else {
            files.append(a);
        }
    }
    if (toGiven) {
        if (info) return usageError(QStringLiteral("--info and --to do not go together"));
        if (files.isEmpty()) return usageError(QStringLiteral("no INPUT to convert"));
        batch.depth = depth;
        batch.inputs = files;
        if (batch.jobs == 0) batch.jobs = std::max(1, QThread::idealThreadCount());
        return convert::runBatch(batch);
    }
    if (!batchOnly.isEmpty()) return usageError(QStringLiteral("%1 needs --to").arg(batchOnly));
    if (files.size() != (info ? 1 : 2)) return usageError(QStringLiteral("wrong number of file names"));

    bool failed = false;
    ip::setErrorSink([&failed](const QString& message) {
        printError(message);
        failed = true;
    });

    ip::MultiImageModel model;
    convert::configure(model, depth);

    convert::SaveOp save = nullptr;
    if (!info) {
        const ip::Codec* codec = ip::codecForFileName(files[1]);
        if (!codec) {
            printError(QStringLiteral("unsupported output format: %1 (use .jpg .bmp .gif .pcx .png or .tif)")
                           .arg(files[1]));
            return 1;
        }
        save = convert::saveOpFor(*codec);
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
