// vimar-convert's folder conversion, run as a user runs it: a process over folders made here.
#include "../../tools/convert/conversion.h"
#include "core/environment.h"
#include "core/io/codec.h"

#include <QBuffer>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

namespace {

// Result of one tool run: the exit code, whether a signal ended the process, and both output
// streams decoded from the local 8-bit encoding.
struct Run {
    int exitCode = -1;
    bool crashed = false; // ended by a signal
    QString err;
    QString out;
};

// `input`, when not null, is written to the tool's standard input, which is then closed.
Run runTool(const QStringList& args, int timeoutMs = 120000, const QByteArray& input = QByteArray()) {
    // Runs the tool built into the test as VIMAR_CONVERT, with no shell, so each argument reaches
    // it as one word even when it holds spaces or a newline.
    QProcess p;
    p.start(QStringLiteral(VIMAR_CONVERT), args);
    // Only a null array leaves standard input open. An empty but non-null array, such as
    // QByteArray(""), writes nothing and still closes the channel, so a tool reading standard
    // input sees end of file at once.
    if (!input.isNull()) {
        p.write(input);
        p.closeWriteChannel();
    }
    // Waits at most timeoutMs, two minutes by default, before the result is read.
    p.waitForFinished(timeoutMs);
    // QProcess reports CrashExit when a signal ended the process, so `crashed` is true for a run
    // stopped by SIGINT.
    return {p.exitCode(), p.exitStatus() == QProcess::CrashExit,
            QString::fromLocal8Bit(p.readAllStandardError()),
            QString::fromLocal8Bit(p.readAllStandardOutput())};
}

// Photo-like: gradients under noise, so that every format has work to do.
QImage photo(int width, int height, unsigned seed) {
    // The same seed always gives the same picture, so a test can make its inputs again at will.
    QImage image(width, height, QImage::Format_RGB32);
    // The seed is mixed by a multiplication, so consecutive seeds 1, 2, 3 start the generator far
    // apart.
    std::uint32_t state = seed * 2654435761u + 1;
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // A linear congruential step. Unsigned arithmetic wraps modulo 2^32, so no step can
            // overflow.
            state = state * 1664525u + 1013904223u;
            // The top four bits give 0..15, and subtracting 8 gives noise from -8 to 7.
            const int noise = int(state >> 28) - 8;
            // Red rises across the width, green down the height, and blue repeats a small pattern
            // from 120 to 183; qBound keeps each channel in 0..255. At x = 0, y = 0 with noise -8
            // the pixel is (22, 42, 112).
            row[x] = qRgb(qBound(0, 30 + 190 * x / width + noise, 255),
                          qBound(0, 50 + 160 * y / height + noise, 255),
                          qBound(0, 120 + ((x / 7 + y / 5) & 63) + noise, 255));
        }
    }
    return image;
}

// Encodes `image` with the codec found by a dotted upper-case extension such as ".BMP", at `bits`
// per pixel. A codec error gives an empty array, so such a file is written empty.
QByteArray encoded(const QImage& image, const char* upperExtension, int bits = 24) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    ip::EncodeOptions options;
    options.bits = bits;
    const QString error =
        ip::codecForExtension(QString::fromLatin1(upperExtension))->encode(image, buffer, options);
    return error.isEmpty() ? bytes : QByteArray();
}

// Parent folders are made first, so entries such as "in/sub/deeper/c.gif" need no separate setup.
// The result is true only if every byte was written; an empty array gives true and an empty file,
// which the "empty:" entries rely on.
bool writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A file that cannot be opened reads as empty, the same as an empty file.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A picture in the format its extension names; hostile contents by a prefix:
// "truncated:", "garbage:", "hugebmp:", "empty:", "text:", "old:" (the bytes "old").
QByteArray contentFor(const QString& entry, unsigned seed) {
    // The name is the part after the last colon, and the kind is the part before the first colon
    // when there is one. "truncated:in/cut.jpg" gives kind "truncated" and name "in/cut.jpg";
    // "in/a.jpg" gives an empty kind.
    const QString name = entry.section(QLatin1Char(':'), -1);
    const QString kind = entry.contains(QLatin1Char(':')) ? entry.section(QLatin1Char(':'), 0, 0) : QString();
    if (kind == QLatin1String("garbage")) return QByteArray("this is no picture at all, only words");
    if (kind == QLatin1String("empty")) return {};
    if (kind == QLatin1String("text")) return QByteArray("notes\n");
    if (kind == QLatin1String("old")) return QByteArray("old");
    // Starts from a real 4 x 4 BMP, so only the size fields claim more than the file holds.
    if (kind == QLatin1String("hugebmp")) {
        QByteArray b = encoded(photo(4, 4, seed), ".BMP");
        b[18] = b[19] = b[22] = b[23] = char(0xff); // 65535 x 65535 claimed, 16 pixels there
        b[20] = b[24] = 0;
        return b;
    }
    // The codec is chosen by the name's suffix. The prefixed kinds that carry no picture return
    // above, so ".txt" never reaches the encoder.
    QString ext = QFileInfo(name).suffix().toUpper();
    if (ext == QLatin1String("JPEG"))
        ext = QStringLiteral("JPG"); // a JPEG under a name the readers do not take
    // The width is 96 to 102 depending on the seed, and the height is always 64, so files in one
    // tree differ in size as well as in noise.
    const QByteArray whole = encoded(photo(96 + int(seed % 7), 64, seed), qPrintable(QLatin1Char('.') + ext));
    // Keeps the first half; a 1000-byte file becomes 500 bytes, cut off inside the picture data.
    if (kind == QLatin1String("truncated")) return whole.left(whole.size() / 2);
    return whole;
}

// Every file below `root`, relative, sorted.
QStringList filesBelow(const QString& root) {
    // Hidden files are listed too, so a dot-named leftover cannot escape the name check. Only
    // files are listed, not folders. Sorting lets the result be compared with a fixed list.
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(root).relativeFilePath(it.next());
    files.sort();
    return files;
}

// False when the file is missing or empty, when its extension names no codec, or when decoding
// reports an error or yields no image.
bool decodesAsPicture(const QString& path) {
    const QByteArray bytes = readFile(path);
    const ip::Codec* codec = ip::codecForFileName(path);
    if (!codec || bytes.isEmpty()) return false;
    const ip::Decoded d = codec->decode(
        {reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size())}, {});
    return d.error.isEmpty() && !d.image.isNull();
}

// Every name a test run may leave behind: the inputs the tests make, including ".txt" and ".jpeg",
// and the outputs. Any other suffix, such as that of a temporary file, fails the check in
// folders(). The match is case-sensitive and tied to the end of the name.
const QRegularExpression kPictureName(QStringLiteral("\\.(jpg|bmp|gif|pcx|png|tif|txt|jpeg)$"));

} // namespace

class TestBatch : public QObject {
    Q_OBJECT

private:
    // Replaces the placeholders in one argument. The same expansion is applied to every argument,
    // so a placeholder can also sit inside an option such as "--files-from={tmp}/list".
    QString expand(const QString& arg, const QTemporaryDir& dir) {
        QString a = arg;
        a.replace(QLatin1String("{tmp}"), dir.path());
        // A folder no file can be written in, whoever runs the test: root writes anywhere but in /proc.
        a.replace(QLatin1String("{readonly}"), geteuid() == 0 ? QStringLiteral("/proc/self/fdinfo")
                                                              : dir.filePath(QStringLiteral("readonly")));
        return a;
    }

private slots:
    // Each row makes a tree of files, runs the tool once over it, and then checks outputs,
    // untouched bytes, stderr fragments, the number of stderr lines and the summary line.
    void folders_data() {
        QTest::addColumn<QStringList>("tree"); // files made before the run, relative to {tmp}
        QTest::addColumn<QStringList>("args"); // {tmp}: the scratch folder
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("written");   // outputs that must decode as pictures
        QTest::addColumn<QStringList>("absent");    // paths that must not exist
        QTest::addColumn<QStringList>("untouched"); // files of the tree whose bytes must not change
        QTest::addColumn<QStringList>("said");      // parts of stderr
        QTest::addColumn<QStringList>("unsaid");    // what stderr must not contain
        QTest::addColumn<int>("messages"); // stderr lines before the summary: one per failure or refusal
        QTest::addColumn<QString>("summary");

        // Three files at three folder levels.
        const QStringList nested{"in/a.jpg", "in/sub/b.bmp", "in/sub/deeper/c.gif"};
        // With --recursive the subfolders are repeated under --out. "in/a.png" being absent shows
        // that nothing is written beside the inputs when --out is given.
        QTest::newRow("nested, recursive, tree kept under --out")
            << nested << QStringList{"--to", "png", "--recursive", "--out", "{tmp}/out", "{tmp}/in"} << 0
            << QStringList{"out/a.png", "out/sub/b.png", "out/sub/deeper/c.png"} << QStringList{"in/a.png"}
            << QStringList{} << QStringList{} << QStringList{} << 0 << "3 converted, 0 skipped, 0 failed";
        // Without --recursive only the top-level file is converted. "out/sub" being absent shows
        // that no empty subfolder is made for the files that were not read.
        QTest::newRow("nested, top level only")
            << nested << QStringList{"--to", "png", "--out", "{tmp}/out", "{tmp}/in"} << 0
            << QStringList{"out/a.png"} << QStringList{"out/sub", "out/b.png"} << QStringList{}
            << QStringList{} << QStringList{} << 0 << "1 converted, 0 skipped, 0 failed";
        // Five files in other formats are converted beside themselves. e.png is already PNG, so it
        // is the one skip and its bytes must stay the same. notes.txt and g.jpeg produce no output
        // and are not counted at all.
        QTest::newRow("mixed formats, beside their inputs")
            << QStringList{"in/a.jpg", "in/b.bmp", "in/c.gif",          "in/d.pcx",
                           "in/e.png", "in/f.tif", "text:in/notes.txt", "in/g.jpeg"}
            << QStringList{"--to", "png", "{tmp}/in"} << 0
            << QStringList{"in/a.png", "in/b.png", "in/c.png", "in/d.png", "in/f.png"}
            << QStringList{"in/notes.png", "in/g.png"} << QStringList{"in/e.png"} << QStringList{}
            << QStringList{"e.png"} << 0 << "5 converted, 1 skipped, 0 failed";
        // Five bad inputs each add one failure line while good.bmp is still converted, and any
        // failure makes the exit code 1. Both truncated files would map to out/cut.png, which must
        // not exist.
        QTest::newRow("hostile files: one line each, the rest goes on")
            << QStringList{"in/good.bmp",         "truncated:in/cut.jpg", "garbage:in/words.png",
                           "hugebmp:in/huge.bmp", "empty:in/empty.gif",   "truncated:in/cut.tif"}
            << QStringList{"--to", "png", "--out", "{tmp}/out", "{tmp}/in"} << 1
            << QStringList{"out/good.png"}
            << QStringList{"out/cut.png", "out/words.png", "out/huge.png", "out/empty.png"} << QStringList{}
            << QStringList{"cut.jpg", "words.png", "huge.bmp", "empty.gif", "cut.tif"} << QStringList{} << 5
            << "1 converted, 0 skipped, 5 failed";
        // The output folder would lie under a regular file, so it cannot be made. Each of the two
        // inputs then fails on its own, and file.txt keeps its bytes.
        QTest::newRow("output folder cannot be made")
            << QStringList{"in/a.jpg", "in/b.bmp", "text:file.txt"}
            << QStringList{"--to", "png", "--out", "{tmp}/file.txt/out", "{tmp}/in"} << 1 << QStringList{}
            << QStringList{"file.txt/out"} << QStringList{"file.txt"} << QStringList{"file.txt/out"}
            << QStringList{} << 2 << "0 converted, 0 skipped, 2 failed";
        // Both conversions fail in the folder from expand(), and each stderr line names its
        // output.
        QTest::newRow("output folder not writable")
            << QStringList{"in/a.jpg", "in/b.bmp"}
            << QStringList{"--to", "png", "--out", "{readonly}", "{tmp}/in"} << 1 << QStringList{}
            << QStringList{} << QStringList{} << QStringList{"a.png", "b.png"} << QStringList{} << 2
            << "0 converted, 0 skipped, 2 failed";
        // The 3-byte "old" out/a.png is kept and counted as a skip. A skip alone still gives exit
        // code 0.
        QTest::newRow("existing output kept")
            << QStringList{"in/a.bmp", "in/b.bmp", "old:out/a.png"}
            << QStringList{"--to", "png", "--out", "{tmp}/out", "{tmp}/in"} << 0 << QStringList{"out/b.png"}
            << QStringList{} << QStringList{"out/a.png"} << QStringList{} << QStringList{} << 0
            << "1 converted, 1 skipped, 0 failed";
        // The written check proves that the 3-byte file was replaced by a real PNG.
        QTest::newRow("existing output replaced with --overwrite")
            << QStringList{"in/a.bmp", "old:out/a.png"}
            << QStringList{"--to", "png", "--overwrite", "--out", "{tmp}/out", "{tmp}/in"} << 0
            << QStringList{"out/a.png"} << QStringList{} << QStringList{} << QStringList{} << QStringList{}
            << 0 << "1 converted, 0 skipped, 0 failed";
        // Converting a.png to png in place would write over its own input, so it is refused and
        // counted as a skip with one stderr line. The exit code stays 0.
        QTest::newRow("output = input refused, even with --overwrite")
            << QStringList{"in/a.png", "in/b.bmp"} << QStringList{"--to", "png", "--overwrite", "{tmp}/in"}
            << 0 << QStringList{"in/b.png"} << QStringList{} << QStringList{"in/a.png"}
            << QStringList{"a.png: skipped: the output would replace the input itself"} << QStringList{} << 1
            << "1 converted, 1 skipped, 0 failed";
        // The same refusal applies when the input is named as a file and --out points back at its
        // own folder.
        QTest::newRow("output = input named as a file, with --out to the same folder")
            << QStringList{"in/a.gif"}
            << QStringList{"--to", "gif", "--overwrite", "--out", "{tmp}/in", "{tmp}/in/a.gif"} << 0
            << QStringList{} << QStringList{} << QStringList{"in/a.gif"} << QStringList{"input itself"}
            << QStringList{} << 1 << "0 converted, 1 skipped, 0 failed";
        // a.bmp and a.pcx both map to a.png: one is converted and the other fails. The test does
        // not fix which one wins, only that stderr names both.
        QTest::newRow("two inputs, one output")
            << QStringList{"in/a.bmp", "in/a.pcx"} << QStringList{"--to", "png", "{tmp}/in"} << 1
            << QStringList{"in/a.png"} << QStringList{} << QStringList{} << QStringList{"a.pcx", "a.bmp"}
            << QStringList{} << 1 << "1 converted, 0 skipped, 1 failed";
        // Named one by one, a missing file and a .txt file each count as a failure, unlike a .txt
        // met while scanning a folder, which is passed over.
        QTest::newRow("missing input and a file outside the six")
            << QStringList{"in/a.bmp", "text:in/notes.txt"}
            << QStringList{"--to", "jpg", "{tmp}/in/a.bmp", "{tmp}/nothing.bmp", "{tmp}/in/notes.txt"} << 1
            << QStringList{"in/a.jpg"} << QStringList{"nothing.jpg", "in/notes.jpg"} << QStringList{}
            << QStringList{"nothing.bmp", "notes.txt"} << QStringList{} << 2
            << "1 converted, 0 skipped, 2 failed";
        // The output folder lies inside the recursively read tree. Its existing x.bmp is neither
        // converted nor changed, and "in/out/out" being absent shows that the output folder was
        // not scanned as input.
        QTest::newRow("output folder inside the input tree is not read again")
            << QStringList{"in/a.bmp", "in/out/x.bmp"}
            << QStringList{"--to", "bmp", "--recursive", "--out", "{tmp}/in/out", "{tmp}/in"} << 0
            << QStringList{"in/out/a.bmp"} << QStringList{"in/out/out"} << QStringList{"in/out/x.bmp"}
            << QStringList{} << QStringList{} << 0 << "1 converted, 0 skipped, 0 failed";
    }

    // Runs one row of folders_data in a fresh scratch folder, which is removed when `dir` goes out
    // of scope.
    void folders() {
        QFETCH(QStringList, tree);
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QStringList, written);
        QFETCH(QStringList, absent);
        QFETCH(QStringList, untouched);
        QFETCH(QStringList, said);
        QFETCH(QStringList, unsaid);
        QFETCH(int, messages);
        QFETCH(QString, summary);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Root may write anywhere, so the folder with only read and search permission for its
        // owner is made only for other users; expand() sends root to /proc instead.
        if (geteuid() != 0) {
            QVERIFY(QDir().mkpath(dir.filePath("readonly")));
            QFile::setPermissions(dir.filePath("readonly"), QFile::ReadOwner | QFile::ExeOwner);
        }
        // Seeds run 1, 2, 3 in tree order, so every file has a different picture and each row is
        // reproducible.
        unsigned seed = 1;
        for (const QString& entry : tree)
            QVERIFY(writeFile(dir.filePath(entry.section(QLatin1Char(':'), -1)), contentFor(entry, seed++)));
        // The snapshot is taken after the tree is made and before the run, so any change by the
        // tool shows up.
        QHash<QString, QByteArray> before;
        for (const QString& path : untouched)
            before[path] = readFile(dir.filePath(path));

        QStringList expanded;
        for (const QString& a : args)
            expanded << expand(a, dir);
        // No input is given, so standard input stays open; the default two-minute timeout applies.
        const Run r = runTool(expanded);

        QCOMPARE(r.exitCode, exitCode);
        for (const QString& path : written)
            QVERIFY2(decodesAsPicture(dir.filePath(path)), qPrintable(path));
        for (const QString& path : absent)
            QVERIFY2(!QFileInfo::exists(dir.filePath(path)), qPrintable(path));
        for (const QString& path : untouched)
            QVERIFY2(readFile(dir.filePath(path)) == before[path], qPrintable(path));
        for (const QString& part : said)
            QVERIFY2(r.err.contains(part), qPrintable(r.err));
        for (const QString& part : unsaid)
            QVERIFY2(!r.err.contains(part), qPrintable(r.err));
        // One line per failure or refusal, and the summary.
        const QStringList lines = r.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // The last non-empty stderr line must be the summary with the tool's name in front. For
        // the hostile row that means six lines: five failures and the summary.
        QVERIFY2(lines.last().startsWith(QStringLiteral("vimar-convert: ") + summary), qPrintable(r.err));
        QVERIFY2(lines.size() == messages + 1, qPrintable(r.err));
        // No progress bar when stderr is no terminal, and no temporary file left anywhere.
        QVERIFY(!r.err.contains(QLatin1Char('\r')));
        // The whole scratch folder is scanned, so a temporary file left in any input or output
        // folder fails here.
        for (const QString& file : filesBelow(dir.path()))
            QVERIFY2(kPictureName.match(file).hasMatch(), qPrintable(file));
        // Write permission is given back so that the scratch folder can be deleted with its
        // contents.
        if (geteuid() != 0)
            QFile::setPermissions(dir.filePath("readonly"),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // Each row is a usage error. `said` is a fragment of its message, and "x" stands for a real
    // folder made by badArguments().
    void badArguments_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("said");
        // "jpeg" is not one of the six names --to takes, though it is accepted as an input suffix.
        QTest::newRow("format outside the six") << QStringList{"--to", "jpeg", "x"} << "--to";
        QTest::newRow("no format") << QStringList{"--to"} << "--to";
        QTest::newRow("no input") << QStringList{"--to", "png"} << "no INPUT";
        QTest::newRow("jobs zero") << QStringList{"--to", "png", "--jobs", "0", "x"} << "--jobs";
        QTest::newRow("jobs not a number") << QStringList{"--to", "png", "--jobs", "two", "x"} << "--jobs";
        QTest::newRow("--out without --to") << QStringList{"--out", "o", "a.bmp", "b.bmp"} << "needs --to";
        QTest::newRow("--recursive without --to")
            << QStringList{"--recursive", "a.bmp", "b.bmp"} << "needs --to";
        QTest::newRow("--info with --to") << QStringList{"--info", "--to", "png", "a.bmp"} << "--info";
        QTest::newRow("unknown option")
            << QStringList{"--to", "png", "--fast", "x"} << "unrecognized option '--fast'";
        QTest::newRow("unknown short option")
            << QStringList{"--to", "png", "-q", "x"} << "invalid option -- 'q'";
        QTest::newRow("a value for a switch") << QStringList{"--to", "png", "--recursive=yes", "x"}
                                              << "'--recursive' doesn't allow an argument";
        QTest::newRow("-0 without a list")
            << QStringList{"--to", "png", "-0", "x"} << "-0 needs --files-from";
        QTest::newRow("--files-from without --to")
            << QStringList{"--files-from", "-", "a.bmp", "b.bmp"} << "--files-from needs --to";
        QTest::newRow("--files-from without a file")
            << QStringList{"--to", "png", "--files-from"} << "--files-from needs a file";
    }

    // Every usage error must exit with 2, end with the hint to run --help, and leave the scratch
    // folder holding only the one input, so nothing is written before the arguments are checked.
    void badArguments() {
        QFETCH(QStringList, args);
        QFETCH(QString, said);
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath("x/a.bmp"), contentFor("a.bmp", 1)));
        QStringList expanded;
        for (const QString& a : args)
            expanded << (a == "x" ? dir.filePath("x") : a);
        // Standard input is left open, so a row could only finish within the timeout if the tool
        // rejects its arguments before reading from standard input.
        const Run r = runTool(expanded, 120000, QByteArray());
        QCOMPARE(r.exitCode, 2);
        QVERIFY2(r.err.contains(said), qPrintable(r.err));
        QVERIFY2(r.err.endsWith("Try 'vimar-convert --help' for more information.\n"), qPrintable(r.err));
        QCOMPARE(filesBelow(dir.path()), QStringList{"x/a.bmp"});
    }

    // --help goes to standard output with nothing on stderr.
    void helpAndVersion() {
        const Run help = runTool({"--help"});
        QCOMPARE(help.exitCode, 0);
        QVERIFY(help.err.isEmpty());
        QVERIFY2(help.out.startsWith("Usage: vimar-convert "), qPrintable(help.out));
        QVERIFY(help.out.contains("--files-from"));
        // An invalid --to next to --version still gives exit code 0, so --version is handled
        // before any other argument is checked.
        const Run version = runTool({"--version", "--to", "nonsense"}); // answers before anything else
        QCOMPARE(version.exitCode, 0);
        // The first line must be the tool name, "(Vimar)" and three dotted numbers, ending in a
        // newline.
        QVERIFY2(QRegularExpression("^vimar-convert \\(Vimar\\) \\d+\\.\\d+\\.\\d+\\n")
                     .match(version.out)
                     .hasMatch(),
                 qPrintable(version.out));
    }

    // --files-from: names one a line or NUL-ended, from a file or from standard input, as find writes them.
    void filesFrom_data() {
        // The list's bytes. "{tmp}" in them is replaced at run time with the encoded scratch path.
        QTest::addColumn<QByteArray>("list"); // {tmp}: the scratch folder
        QTest::addColumn<bool>("onStdin");    // else written to {tmp}/list
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("written");
        QTest::addColumn<QStringList>("absent");
        QTest::addColumn<QString>("said");

        // A NUL-ended list can name anything, a newline included.
        QTest::newRow("-0 from stdin, odd names")
            << QByteArrayLiteral("{tmp}/in/a b.bmp\0{tmp}/in/line\nbreak.bmp\0") << true
            << QStringList{"--to", "png", "-0", "--files-from", "-"} << 0
            << QStringList{"in/a b.png", "in/line\nbreak.png"} << QStringList{"in/c.png", "in/sub/d.png"}
            << "2 converted, 0 skipped, 0 failed";
        // In a newline list the empty line is ignored, the last name needs no newline, and a
        // folder is converted without --recursive because its file d.pcx sits directly in it. The
        // name with a newline cannot be given this way, so its output must be absent.
        QTest::newRow("lines from a file, a folder among them, an empty line, no last newline")
            << QByteArray("{tmp}/in/a b.bmp\n\n{tmp}/in/sub") << false
            << QStringList{"--to=png", "--files-from={tmp}/list", "{tmp}/in/c.gif"} << 0
            << QStringList{"in/a b.png", "in/c.png", "in/sub/d.png"} << QStringList{"in/line\nbreak.png"}
            << "3 converted, 0 skipped, 0 failed";
        // -T is the short form. A missing name counts as one failure, giving exit code 1, while
        // c.gif is still converted.
        QTest::newRow("-T - with a name that is not there")
            << QByteArray("{tmp}/in/c.gif\n{tmp}/in/nothing.bmp\n") << true
            << QStringList{"--to", "gif", "--out", "{tmp}/out", "-T", "-"} << 1 << QStringList{"out/c.gif"}
            << QStringList{"out/nothing.gif"} << "nothing.bmp: No such file or folder";
        // QByteArray("") is non-null, so standard input is closed at once; an empty list is not an
        // error.
        QTest::newRow("empty list: nothing to do")
            << QByteArray("") << true << QStringList{"--to", "png", "-0", "--files-from", "-"} << 0
            << QStringList{} << QStringList{"in/c.png"} << "0 converted, 0 skipped, 0 failed";
        // The list is null and not on standard input, so filesFrom() writes no list file. An
        // unreadable list ends with exit code 2, the code used for usage errors, and the message
        // names the file.
        QTest::newRow("list that cannot be read")
            << QByteArray() << false << QStringList{"--to", "png", "--files-from", "{tmp}/no-list"} << 2
            << QStringList{} << QStringList{"in/c.png"} << "no-list";
    }
    void filesFrom() {
        QFETCH(QByteArray, list);
        QFETCH(bool, onStdin);
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QStringList, written);
        QFETCH(QStringList, absent);
        QFETCH(QString, said);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        unsigned seed = 1;
        // One name holds a space and one a newline, which POSIX file names allow; seeds 1 to 4
        // follow the order given here.
        for (const char* entry : {"in/a b.bmp", "in/line\nbreak.bmp", "in/c.gif", "in/sub/d.pcx"})
            QVERIFY(writeFile(dir.filePath(entry), contentFor(entry, seed++)));
        // The replacement works on bytes, so the NUL separators and the newline in a name are
        // kept.
        list.replace("{tmp}", QFile::encodeName(dir.path()));
        // Only rows that read from a file get a list file, and the null list of the last row gets
        // none.
        if (!onStdin && !list.isNull()) QVERIFY(writeFile(dir.filePath("list"), list));
        QStringList expanded;
        for (const QString& a : args)
            expanded << expand(a, dir);
        // Rows that read from a file leave standard input open.
        const Run r = runTool(expanded, 120000, onStdin ? list : QByteArray());

        QCOMPARE(r.exitCode, exitCode);
        QVERIFY2(r.err.contains(said), qPrintable(r.err));
        for (const QString& path : written)
            QVERIFY2(decodesAsPicture(dir.filePath(path)), qPrintable(path));
        for (const QString& path : absent)
            QVERIFY2(!QFileInfo::exists(dir.filePath(path)), qPrintable(path));
    }

    // Each output of a folder run has the bytes the single form writes for that file.
    void sameBytesAsSingleConversions_data() {
        // 6 formats at 3 depths give 18 rows, less jpg at 4 and 8, so 16 rows, named like "pcx_8".
        QTest::addColumn<QString>("format");
        QTest::addColumn<int>("depth");
        for (const char* format : {"jpg", "bmp", "gif", "pcx", "png", "tif"})
            for (int depth : {4, 8, 24})
                if (!(QByteArray(format) == "jpg" && depth != 24))
                    QTest::addRow("%s_%d", format, depth) << QString::fromLatin1(format) << depth;
    }

    // One folder run with three jobs is compared with six single conversions of the same inputs.
    // Equal bytes show that running in parallel and in batch changes nothing in the output.
    void sameBytesAsSingleConversions() {
        QFETCH(QString, format);
        QFETCH(int, depth);
        QTemporaryDir dir;
        const QStringList inputs{"a.jpg", "b.bmp", "c.gif", "d.pcx", "e.png", "f.tif"};
        unsigned seed = 3;
        for (const QString& name : inputs)
            QVERIFY(writeFile(dir.filePath("in/" + name), contentFor(name, seed++)));
        const Run batch = runTool({"--depth", QString::number(depth), "--to", format, "--jobs", "3", "--out",
                                   dir.filePath("out"), dir.filePath("in")});
        QVERIFY2(batch.exitCode == 0, qPrintable(batch.err));
        for (const QString& name : inputs) {
            // The output keeps the input's base name and takes the target format's suffix: "d.pcx"
            // with format "gif" gives "d.gif".
            const QString output = QFileInfo(name).completeBaseName() + "." + format;
            const QString single = dir.filePath("single/" + output);
            QDir().mkpath(dir.filePath("single"));
            // The single form takes an input path and an output path and no --to; the output's
            // name carries the format.
            const Run one = runTool({"--depth", QString::number(depth), dir.filePath("in/" + name), single});
            QVERIFY2(one.exitCode == 0, qPrintable(one.err));
            const QByteArray expected = readFile(single);
            // Guards against two failed reads comparing equal as empty arrays.
            QVERIFY(!expected.isEmpty());
            QVERIFY2(readFile(dir.filePath("out/" + output)) == expected, qPrintable(output));
        }
    }

    // PNG written by the folder run, read back: the picture the run read at that depth, pixel for pixel, for
    // each colour class a file can come in.
    void pngReadBack_data() {
        // 5 inputs at 3 depths give 15 rows. `inputBits` is the depth the input file itself is
        // encoded at, from true colour down to mono.
        QTest::addColumn<QString>("input");
        QTest::addColumn<int>("inputBits");
        QTest::addColumn<int>("depth");
        for (int depth : {4, 8, 24}) {
            QTest::addRow("true colour jpg at %d", depth) << "a.jpg" << 24 << depth;
            QTest::addRow("true colour bmp at %d", depth) << "b.bmp" << 24 << depth;
            QTest::addRow("palette 8 gif at %d", depth) << "c.gif" << 8 << depth;
            QTest::addRow("palette 4 pcx at %d", depth) << "d.pcx" << 4 << depth;
            QTest::addRow("mono bmp at %d", depth) << "e.bmp" << 1 << depth;
        }
    }

    // The odd size 333 x 251 is encoded at the row's input depth. The PNG is written beside the
    // input, since no --out is given.
    void pngReadBack() {
        QFETCH(QString, input);
        QFETCH(int, inputBits);
        QFETCH(int, depth);
        QTemporaryDir dir;
        const QString ext = "." + QFileInfo(input).suffix().toUpper();
        QVERIFY(writeFile(dir.filePath(input), encoded(photo(333, 251, 9), qPrintable(ext), inputBits)));
        const Run r = runTool({"--depth", QString::number(depth), "--to", "png", dir.filePath(input)});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));

        // The model is set up with the same configure() call the tool uses, so model.picture() is
        // what the run read at that depth.
        ip::MultiImageModel model;
        convert::configure(model, depth);
        model.setImageName(dir.filePath(input));
        QVERIFY(!model.empty());
        const QByteArray png = readFile(dir.filePath(QFileInfo(input).completeBaseName() + ".png"));
        const ip::Decoded back = ip::codecForExtension(u".PNG")->decode(
            {reinterpret_cast<const std::uint8_t*>(png.constData()), std::size_t(png.size())}, {});
        QVERIFY(back.error.isEmpty());
        // Both sides are converted to RGB32 so that only pixel values are compared, not the image
        // format.
        QCOMPARE(back.image.convertToFormat(QImage::Format_RGB32),
                 model.picture().convertToFormat(QImage::Format_RGB32));
        // The byte lies at 24: the 8-byte signature, then IHDR's 4-byte length, 4-byte type,
        // 4-byte width and 4-byte height. True colour stores 8 bits per sample, hence 8 for depth
        // 24.
        QCOMPARE(int(uchar(png.at(24))), depth == 24 ? 8 : depth); // IHDR bit depth
    }

    // Ctrl+C in the middle: finished outputs are whole, nothing half-written or temporary stays, and a
    // second run converts only what is missing.
    void interruptedRunResumes() {
        QTemporaryDir dir;
        // 24 large pictures with two jobs make the run last long enough to be interrupted midway.
        const int count = 24;
        for (int i = 0; i < count; ++i)
            QVERIFY(writeFile(dir.filePath(QString::asprintf("in/p%02d.bmp", i)),
                              encoded(photo(1200, 900, i), ".BMP")));
        const QString out = dir.filePath("out");
        const QStringList args{"--to", "png", "--jobs", "2", "--out", out, dir.filePath("in")};

        QProcess p;
        p.start(QStringLiteral(VIMAR_CONVERT), args);
        QVERIFY(p.waitForStarted());
        // Waits up to a minute for at least two finished PNGs; only *.png names count, so a
        // temporary file does not trigger the signal.
        QTRY_VERIFY_WITH_TIMEOUT(QDir(out).entryList({"*.png"}, QDir::Files).size() >= 2, 60000);
        ::kill(pid_t(p.processId()), SIGINT);
        QVERIFY(p.waitForFinished(60000));
        const QString err = QString::fromLocal8Bit(p.readAllStandardError());
        QCOMPARE(p.exitStatus(), QProcess::CrashExit); // ended by the signal, as a shell expects
        QVERIFY2(err.contains("interrupted: "), qPrintable(err));

        const QStringList first = filesBelow(out);
        // If every file was done before the signal arrived, there is nothing left to resume, and
        // the test reports that.
        QVERIFY2(first.size() < count, "the run ended before it could be interrupted");
        // Each output left after the interruption must be a PNG with the same bytes as a single
        // conversion, which rules out a half-written file under its final name.
        for (const QString& file : first) {
            QVERIFY2(file.endsWith(".png"), qPrintable(file)); // no temporary file
            const QString single = dir.filePath("single/" + file);
            QDir().mkpath(dir.filePath("single"));
            QCOMPARE(
                runTool({dir.filePath("in/" + QFileInfo(file).completeBaseName() + ".bmp"), single}).exitCode,
                0);
            QVERIFY2(readFile(out + "/" + file) == readFile(single), qPrintable(file));
        }

        // The same arguments without --overwrite: the finished files are skips and the rest are
        // converted. With 5 left, the summary reads "19 converted, 5 skipped, 0 failed".
        const Run again = runTool(args);
        QCOMPARE(again.exitCode, 0);
        QVERIFY2(again.err.contains(QString::asprintf("%d converted, %d skipped, 0 failed",
                                                      int(count - first.size()), int(first.size()))),
                 qPrintable(again.err));
        QCOMPARE(filesBelow(out).size(), count);
        for (const QString& file : filesBelow(out))
            QVERIFY2(decodesAsPicture(out + "/" + file), qPrintable(file));
    }

    // On a terminal: a bar with files done of total, rate and time left, redrawn at most ten times a second.
    void progressBarOnATerminal() {
        QTemporaryDir dir;
        // 12 inputs with one job give a run of several redraws.
        for (int i = 0; i < 12; ++i)
            QVERIFY(writeFile(dir.filePath(QString::asprintf("in/p%02d.bmp", i)),
                              encoded(photo(900, 700, i), ".BMP")));
        int master = -1, slave = -1;
        // The slave end of a pseudo-terminal becomes the child's stderr, so the tool sees a
        // terminal there while its standard output stays a pipe.
        QVERIFY(openpty(&master, &slave, nullptr, nullptr, nullptr) == 0);
        QProcess p;
        // Runs in the child after fork and before exec, so only the child's stderr is replaced.
        p.setChildProcessModifier([slave] { dup2(slave, STDERR_FILENO); });
        QElapsedTimer clock;
        clock.start();
        p.start(QStringLiteral(VIMAR_CONVERT), {"--to", "png", "--jobs", "1", dir.filePath("in")});
        ::close(slave);
        QByteArray seen;
        // Non-blocking, so drain() returns once no bytes are waiting instead of blocking on read.
        fcntl(master, F_SETFL, O_NONBLOCK);
        // Reads until read returns 0, or -1 when nothing is waiting.
        const auto drain = [&] {
            char buffer[4096];
            for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;)
                seen.append(buffer, n);
        };
        // Draining on each poll keeps the pseudo-terminal buffer from filling, which would block
        // the tool's writes; the wait is at most two minutes.
        QTRY_VERIFY_WITH_TIMEOUT((drain(), p.state() == QProcess::NotRunning), 120000);
        const double seconds = clock.elapsed() / 1000.0;
        // Collects what the tool wrote just before it exited.
        drain();
        ::close(master);
        QCOMPARE(p.exitCode(), 0);
        const QString text = QString::fromLocal8Bit(seen);
        // Each redraw starts with a carriage return and the bar's opening bracket. A 3-second run
        // may show at most 31 redraws.
        const int redraws = int(text.count(QStringLiteral("\r[")));
        QVERIFY2(redraws >= 1, qPrintable(text));
        QVERIFY2(redraws <= 10 * seconds + 1,
                 qPrintable(QString("%1 redraws in %2 s").arg(redraws).arg(seconds)));
        // Matches a bar tail such as "] 5/12 files  2.3/s  0:04 left", with two spaces between
        // fields and "--:--" when the time left is unknown.
        QVERIFY2(
            QRegularExpression(R"(\] \d+/12 files  [\d.]+/s  (\d+:\d\d|--:--) left)").match(text).hasMatch(),
            qPrintable(text));
        // The summary reaches the terminal as well as the bar.
        QVERIFY2(text.contains("12 converted, 0 skipped, 0 failed"), qPrintable(text));
    }
};

// Runs the test slots under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestBatch)
#include "tst_batch.moc"
