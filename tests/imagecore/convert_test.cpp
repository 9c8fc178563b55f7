/*
 * Runs the converter program named by VIMAR_CONVERT as a separate process and checks its exit
 * code, standard output and standard error. Before each test the fixture writes a 23 by 9 picture
 * as a 24-bit BMP, in.bmp, into a fresh temporary folder; the tests pass it and other paths in
 * that folder to the converter. The tests cover a plain conversion, the --info line with and
 * without --depth, how an embedded colour profile survives each output format, and the failures
 * that must exit non-zero without writing the output file.
 */
#include "bmp_fixtures.h"
#include "core/colorprofile.h"
#include "core/io/codec.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace fixtures;

namespace {

// Result of one converter run, with both output streams decoded from the local 8-bit encoding.
struct ToolRun {
    int exitCode;
    QString out, err;
};

// Blocks for up to 60 seconds, then reads whatever the process wrote to each stream.
ToolRun convert(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral(VIMAR_CONVERT), args);
    p.waitForFinished(60000);
    // A crash reports -1, so it cannot pass as a zero exit.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromLocal8Bit(p.readAllStandardOutput()),
            QString::fromLocal8Bit(p.readAllStandardError())};
}

class Convert : public testing::Test {
protected:
    // The ASSERTs end the test if the folder or the input file cannot be made; encodeBmp returns
    // an empty message on success.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        QByteArray file;
        ASSERT_TRUE(encodeBmp(source_, 24, file).isEmpty());
        QFile f(in());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(file);
    }
    QString in() const { return dir_.filePath(QStringLiteral("in.bmp")); }
    QString at(const char* name) const { return dir_.filePath(QString::fromLatin1(name)); }

    QTemporaryDir dir_;
    // Stored as RGB32 so that it can be compared directly with pictures read back and converted to
    // the same format.
    const QImage source_ = indexed(100, 23, 9).convertToFormat(QImage::Format_RGB32);
};

// The upper-case extension must still select the BMP writer, and every pixel must come back
// unchanged.
TEST_F(Convert, BmpToBmpKeepsEveryPixel) {
    const ToolRun r = convert({in(), at("OUT.BMP")});
    ASSERT_EQ(r.exitCode, 0) << qPrintable(r.err);
    QImage out;
    ASSERT_TRUE(out.load(at("OUT.BMP"), "BMP"));
    EXPECT_EQ(out.convertToFormat(QImage::Format_RGB32), source_);
}

// --info prints width, height and colour class on one line; --depth 8 changes only the class, here
// from 24 to 8.
TEST_F(Convert, InfoPrintsDecodedSizeAndClass) {
    const struct {
        QStringList extra;
        const char* expected;
    } cases[] = {{{}, "23 9 24\n"}, {{QStringLiteral("--depth"), QStringLiteral("8")}, "23 9 8\n"}};
    for (const auto& c : cases) {
        const ToolRun r = convert(c.extra + QStringList{QStringLiteral("--info"), in()});
        EXPECT_EQ(r.exitCode, 0) << qPrintable(r.err);
        EXPECT_EQ(r.out, QLatin1String(c.expected));
    }
}

// What Save As does with an embedded profile, through the converter's model: kept byte for byte where
// the format holds one, named by --info, and converted away (sRGB numbers) where it cannot.
TEST_F(Convert, ProfileIsKeptOrConvertedAndNamed) {
    // Uses the Adobe RGB profile that colord installs; the test stops at once if that file is
    // absent.
    QFile icc(QStringLiteral("/usr/share/color/icc/colord/AdobeRGB1998.icc"));
    ASSERT_TRUE(icc.open(QIODevice::ReadOnly));
    const QByteArray profile = icc.readAll();
    QImage tagged = source_;
    ip::setIccProfile(tagged, profile);
    {
        QFile f(at("tagged.png"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(ip::codecForExtension(u".PNG")->encode(tagged, f, {}).isEmpty());
    }
    const ToolRun info = convert({QStringLiteral("--info"), at("tagged.png")});
    EXPECT_EQ(info.exitCode, 0) << qPrintable(info.err);
    EXPECT_TRUE(info.out.startsWith(QLatin1String("23 9 24\nICC profile: ")) &&
                info.out.contains(QLatin1String("Adobe RGB (1998)")))
        << qPrintable(info.out);
    // PNG, JPEG and TIFF must carry the profile back byte for byte, while BMP must carry none.
    for (const char* out : {"OUT.JPG", "OUT.TIF", "OUT.PNG", "OUT.BMP"}) {
        const ToolRun r = convert({at("tagged.png"), at(out)});
        ASSERT_EQ(r.exitCode, 0) << qPrintable(r.err);
        QFile written(at(out));
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        const QByteArray bytes = written.readAll();
        const ip::Decoded back = ip::codecForFileName(at(out))->decode(
            std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size())),
            {});
        if (QByteArray(out) == "OUT.BMP")
            EXPECT_TRUE(back.iccProfile.isEmpty());
        else
            EXPECT_EQ(back.iccProfile, profile) << out;
    }
    // Once the profile is gone, --info prints only the size line and no profile line.
    EXPECT_EQ(convert({QStringLiteral("--info"), at("OUT.BMP")}).out, QLatin1String("23 9 24\n"));
}

// In every case the output file must not exist afterwards, so no failure leaves a partial or empty
// file behind.
TEST_F(Convert, FailuresExitNonZeroWithMessageAndWriteNothing) {
    const struct {
        const char* name;
        QStringList args;
        const char* stderrPart;
        const char* mustNotExist;
    } cases[] = {
        {"output extension outside the six", {in(), at("out.jpeg")}, "unsupported output format", "out.jpeg"},
        {"no output extension", {in(), at("out")}, "unsupported output format", "out"},
        {"missing input", {at("none.bmp"), at("x.bmp")}, "Cannot open file", "x.bmp"},
        {"too many names", {in(), at("y.bmp"), QStringLiteral("extra")}, "wrong number", "y.bmp"},
        {"bad depth",
         {QStringLiteral("--depth"), QStringLiteral("16"), in(), at("z.bmp")},
         "--depth",
         "z.bmp"},
    };
    // SCOPED_TRACE tags each failed check with the name of its case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun r = convert(c.args);
        EXPECT_NE(r.exitCode, 0);
        EXPECT_TRUE(r.err.contains(QLatin1String(c.stderrPart))) << qPrintable(r.err);
        EXPECT_FALSE(QFile::exists(at(c.mustNotExist)));
    }
}

TEST_F(Convert, ReaderErrorGoesToStderr) {
    QFile f(at("bad.bmp"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The file starts with the BMP signature and then holds only text, so the reader itself must
    // reject it.
    f.write("BM this is no bitmap");
    f.close();
    const ToolRun r = convert({QStringLiteral("--info"), at("bad.bmp")});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_FALSE(r.err.isEmpty());
    // Nothing reaches standard output, so a failed read prints no partial --info line.
    EXPECT_TRUE(r.out.isEmpty());
}

// A plain test with no fixture, because --help reads and writes no files.
TEST(ConvertHelp, PrintsUsage) {
    const ToolRun r = convert({QStringLiteral("--help")});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.out.contains(QLatin1String("Usage"))) << qPrintable(r.out);
}

} // namespace
