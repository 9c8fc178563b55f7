// vimar-convert: the image pack's readers and writers from the command line, through the same model the
// image window uses, so a conversion here behaves like Open Image followed by Save Image As.
#include "batch.h"
#include "conversion.h"
#include "core/colorprofile.h"
#include "core/environment.h"
#include "core/io/codec.h"
#include "core/multiimage.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QThread>
#include <cstdio>
#include <optional>

namespace {

// Printed on stdout by --help. The exit statuses it promises are the 0, 1 and 2 that main and
// runBatch return.
const char kUsage[] = "Usage: vimar-convert [--depth 4|8|24] INPUT OUTPUT\n"
                      "  or:  vimar-convert [--depth 4|8|24] --info INPUT\n"
                      "  or:  vimar-convert [--depth 4|8|24] --to FORMAT [OPTION]... [INPUT]...\n"
                      "Convert pictures as Vimar's Open Image and Save Image As do.\n"
                      "\n"
                      "The first form reads INPUT with the reader its extension names (.jpg .bmp .gif\n"
                      ".pcx .png .tif, in any case) and writes OUTPUT in the format of its extension;\n"
                      "the second prints the decoded picture's WIDTH HEIGHT BITS.\n"
                      "\n"
                      "      --depth=BITS       read at 4, 8 or 24 bits per pixel (default 24)\n"
                      "      --info             print WIDTH HEIGHT BITS of INPUT, and the name of its\n"
                      "                           colour profile on a second line when it has one\n"
                      "      --to=FORMAT        convert every INPUT to FORMAT: jpg bmp gif pcx png tif\n"
                      "\n"
                      "With --to, an INPUT is a file or a folder (its pictures); each output is the\n"
                      "input's name with the new extension, beside the input or under DIR:\n"
                      "      --out=DIR          write the outputs under DIR, keeping the folders below\n"
                      "                           an INPUT folder\n"
                      "      --recursive        take the pictures of subfolders too\n"
                      "      --overwrite        replace existing outputs (else they are skipped)\n"
                      "      --jobs=N           convert N files at a time (default: the processors)\n"
                      "  -T, --files-from=FILE  take INPUTs from FILE too, one a line; - reads\n"
                      "                           standard input\n"
                      "  -0, --null             the names in FILE end with a NUL byte, as\n"
                      "                           find -print0 writes them\n"
                      "      --help             display this help and exit\n"
                      "      --version          output version information and exit\n"
                      "\n"
                      "Example: find photos -name '*.jpg' -print0 | vimar-convert --to png -0 -T -\n"
                      "\n"
                      "Exit status: 0 when nothing failed, 1 when a file failed, 2 for bad arguments\n"
                      "or a list that cannot be read.\n";

// VIMAR_VERSION must expand to a string literal, since it is joined to the literals beside it at
// compile time.
const char kVersion[] = "vimar-convert (Vimar) " VIMAR_VERSION "\n"
                        "Copyright (C) 2026 The Vimar developers. All rights reserved.\n";

// Uses the same prefix as the batch console's lines, so every message of the tool starts alike.
// Errors go to stderr and keep stdout free for the numbers --info prints.
void printError(const QString& message) {
    std::fprintf(stderr, "vimar-convert: %s\n", qPrintable(message));
}

// Returns 2, the status for bad arguments, so a caller can return its result straight from main.
int usageError(const QString& message) {
    printError(message);
    std::fputs("Try 'vimar-convert --help' for more information.\n", stderr);
    return 2;
}

// Gives exit status 1 when flushing stdout fails, for example on a write error to a closed pipe,
// so help or version text that never arrived is not reported as success.
int printAndExit(const char* text) {
    std::fputs(text, stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

// The names of a --files-from list: NUL- or newline-ended, the last one maybe without its end. An empty
// entry names nothing and is passed over. Names are bytes, decoded as the file system's names are.
bool readNameList(const QString& list, bool nul, QStringList& names, QString& error) {
    QFile file;
    // For "-", the QFile wraps the already open stdin. Otherwise the comma expression names the
    // file before opening it.
    const bool opened = list == QLatin1String("-") ? file.open(stdin, QIODevice::ReadOnly)
                                                   : (file.setFileName(list), file.open(QIODevice::ReadOnly));
    if (!opened) {
        error = QStringLiteral("%1: %2").arg(list, file.errorString());
        return false;
    }
    const QByteArray bytes = file.readAll();
    // readAll reports no failure by itself, so a read error shows only through error() afterwards.
    if (file.error() != QFileDevice::NoError) {
        error = QStringLiteral("%1: %2").arg(list, file.errorString());
        return false;
    }
    const char end = nul ? '\0' : '\n';
    qsizetype from = 0;
    // Traced with newline ends on "a\n\nb" (4 bytes): from 0 finds 1 and takes "a"; from 2 finds
    // 2, and the empty entry is passed over; from 3 finds nothing, so to becomes 4 and "b" is
    // taken; from 5 ends the loop.
    while (from < bytes.size()) {
        qsizetype to = bytes.indexOf(end, from);
        if (to < 0) to = bytes.size();
        if (to > from) names.append(QFile::decodeName(bytes.mid(from, to - from)));
        from = to + 1;
    }
    return true;
}

} // namespace

// Reads every argument first. With --to, it reads the name lists and hands everything to runBatch.
// Otherwise it does one --info or one INPUT OUTPUT conversion on a single model.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // mid(1) drops the program name.
    const QStringList args = app.arguments().mid(1);

    int depth = 24;
    bool info = false;
    bool nul = false;
    QStringList files;
    QStringList lists; // --files-from, in order
    convert::BatchOptions batch;
    bool toGiven = false;
    QString batchOnly; // an option that makes sense only with --to
    // Becomes false after "--", so every later argument, even one starting with a dash, is taken
    // as a name.
    bool options = true;
    for (qsizetype i = 0; i < args.size(); ++i) {
        QString a = args[i];
        if (!options || a == QLatin1String("-") || !a.startsWith(QLatin1Char('-'))) {
            files.append(a);
            continue;
        }
        if (a == QLatin1String("--")) {
            options = false;
            continue;
        }
        // --name=value and --name value are the same option, as in GNU tools.
        QString attached;
        bool hasAttached = false;
        // section splits at the first '=', so "--out=a=b" gives the option "--out" and the value
        // "a=b". Short options are never split, so "-T" always takes the next argument.
        if (a.startsWith(QLatin1String("--")) && a.contains(QLatin1Char('='))) {
            attached = a.section(QLatin1Char('='), 1);
            a = a.section(QLatin1Char('='), 0, 0);
            hasAttached = true;
        }
        // When nothing was attached, it moves i onto the next argument and consumes it, so in
        // "--depth 8" the "8" is not read again as a name. At the end of the arguments it gives
        // nullopt.
        const auto value = [&]() -> std::optional<QString> {
            if (hasAttached) return attached;
            if (++i < args.size()) return args[i];
            return std::nullopt;
        };
        // A value-less option written with "=x" fails this test and falls through to the "doesn't
        // allow an argument" error below.
        const auto takesNoValue = [&] { return !hasAttached; };
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            return printAndExit(kUsage);
        } else if (a == QLatin1String("--version")) {
            return printAndExit(kVersion);
        } else if (a == QLatin1String("--info") && takesNoValue()) {
            info = true;
        } else if (a == QLatin1String("--depth")) {
            const auto v = value();
            if (!v) return usageError(QStringLiteral("--depth needs a value"));
            // toInt gives 0 for a non-number, which the check below rejects.
            depth = v->toInt();
            if (depth != 4 && depth != 8 && depth != 24)
                return usageError(QStringLiteral("--depth must be 4, 8 or 24"));
        } else if (a == QLatin1String("--to")) {
            // "PNG", ".png" and "png" are taken alike: lowered, the dot dropped, then looked up as
            // ".PNG". A missing value becomes empty and is rejected.
            QString format = value().value_or(QString()).toLower();
            if (format.startsWith(QLatin1Char('.'))) format.remove(0, 1);
            if (format.isEmpty() || !ip::codecForExtension(QLatin1Char('.') + format.toUpper()))
                return usageError(QStringLiteral("--to must be one of %1").arg(ip::extensionList()));
            batch.extension = format;
            toGiven = true;
        } else if (a == QLatin1String("--out")) {
            batch.outDir = value().value_or(QString());
            // "--out=" with nothing after it is refused, just like --out as the last argument.
            if (batch.outDir.isEmpty()) return usageError(QStringLiteral("--out needs a folder"));
            batchOnly = a;
        } else if (a == QLatin1String("--jobs")) {
            bool ok = false;
            // ok catches non-numbers, and 0 is refused too, so jobs stays 0 only when --jobs was
            // never given; later that means the processor count.
            batch.jobs = value().value_or(QString()).toInt(&ok);
            if (!ok || batch.jobs < 1 || batch.jobs > 256)
                return usageError(QStringLiteral("--jobs must be a number from 1 to 256"));
            batchOnly = a;
        } else if (a == QLatin1String("--recursive") && takesNoValue()) {
            batch.recursive = true;
            batchOnly = a;
        } else if (a == QLatin1String("--overwrite") && takesNoValue()) {
            batch.overwrite = true;
            batchOnly = a;
        } else if (a == QLatin1String("--files-from") || a == QLatin1String("-T")) {
            const auto v = value();
            if (!v || v->isEmpty())
                return usageError(QStringLiteral("--files-from needs a file, or - for stdin"));
            lists.append(*v);
            // Stored under its long name even when given as -T, for the "needs --to" message.
            batchOnly = QStringLiteral("--files-from");
        } else if ((a == QLatin1String("--null") && takesNoValue()) || a == QLatin1String("-0")) {
            nul = true;
        } else if (hasAttached) {
            return usageError(QStringLiteral("option '%1' doesn't allow an argument").arg(a));
        } else if (a.startsWith(QLatin1String("--"))) {
            return usageError(QStringLiteral("unrecognized option '%1'").arg(a));
        } else {
            // Any other single-dash word, such as "-x", is reported by what follows the dash.
            return usageError(QStringLiteral("invalid option -- '%1'").arg(a.mid(1)));
        }
    }
    // -0 only changes how lists are read, so it is refused when no list was named.
    if (nul && lists.isEmpty()) return usageError(QStringLiteral("-0 needs --files-from"));
    if (toGiven) {
        if (info) return usageError(QStringLiteral("--info and --to do not go together"));
        // Lists are read only after all options, so -0 applies to every list wherever it stands.
        // Their names are appended after the INPUTs given as arguments.
        for (const QString& list : lists) {
            QString error;
            if (!readNameList(list, nul, files, error)) {
                printError(error);
                return 2;
            }
        }
        // An empty list is a run with nothing to do, as when find finds nothing; no list and no INPUT is
        // a mistake.
        if (files.isEmpty() && lists.isEmpty()) return usageError(QStringLiteral("no INPUT to convert"));
        batch.depth = depth;
        batch.inputs = files;
        // max keeps at least one job, whatever count the platform reports.
        if (batch.jobs == 0) batch.jobs = std::max(1, QThread::idealThreadCount());
        return convert::runBatch(batch);
    }
    // Reached only without --to. It names the last batch-only option given.
    if (!batchOnly.isEmpty()) return usageError(QStringLiteral("%1 needs --to").arg(batchOnly));
    // --info takes one name; a conversion takes two, INPUT and OUTPUT.
    if (files.size() != (info ? 1 : 2)) return usageError(QStringLiteral("wrong number of file names"));

    bool failed = false;
    // Every error the image pack reports while reading or saving lands here. failed carries it to
    // the exit status, since the save returns nothing.
    ip::setErrorSink([&failed](const QString& message) {
        printError(message);
        failed = true;
    });

    ip::MultiImageModel model;
    convert::configure(model, depth);

    convert::SaveOp save = nullptr;
    if (!info) {
        // The output format is checked before reading, so an unknown output extension fails
        // without decoding the input.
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
    // Any reported error makes the run fail, even when a picture was decoded.
    if (failed) return 1;
    if (model.empty()) {
        printError(QStringLiteral("%1: nothing was decoded").arg(files[0]));
        return 1;
    }

    if (info) {
        const QImage& p = model.picture();
        // WIDTH HEIGHT BITS on one line, as the usage text promises.
        std::printf("%d %d %d\n", p.width(), p.height(), ip::colorClassOf(p));
        // On a line of its own, so the first stays the three numbers scripts read.
        if (const QByteArray profile = ip::iccProfileOf(p); !profile.isEmpty()) {
            const QString name = ip::iccProfileDescription(profile);
            // The temporary from toUtf8() lives until the end of the full expression, so the
            // pointer printf gets stays valid for the call.
            std::printf("ICC profile: %s\n", name.isEmpty() ? "(no description)" : name.toUtf8().constData());
        }
        return 0;
    }
    (model.*save)(files[1]);
    return failed ? 1 : 0;
}
