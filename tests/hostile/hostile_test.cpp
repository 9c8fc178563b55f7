// Files built to stall or exhaust a reader (make_hostile.py) go through both ways a picture is read: whole,
// as Open and the converter read it, and reduced, as the browser reads it. Each must end in the same clear
// answer on both: a refusal naming the bound that stopped it, or the small picture the file really holds
// once the padding around it has been stepped over.
#include "filebytes.h"
#include "io/codec.h"
#include "thumbnail/reduce.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

const QSize kCell(76, 71);

QString hostileDir() {
    return QString::fromLocal8Bit(qgetenv("VIMAR_HOSTILE_DIR"));
}

struct HostileCase {
    const char* file;
    // Refused: the message holds `says`. Otherwise the picture is width x height.
    const char* says;
    int width, height;
};

class Hostile : public testing::TestWithParam<HostileCase> {
protected:
    void SetUp() override {
        if (hostileDir().isEmpty()) GTEST_SKIP() << "VIMAR_HOSTILE_DIR is not set (run through ctest)";
        path = QDir(hostileDir()).filePath(QString::fromLatin1(GetParam().file));
        ASSERT_TRUE(QFileInfo(path).isFile()) << qPrintable(path);
    }
    QString path;
};

TEST_P(Hostile, WholeReadEndsInTheSameClearAnswer) {
    const HostileCase& c = GetParam();
    ip::FileBytes file;
    ASSERT_TRUE(file.open(path));
    const ip::Codec* codec = ip::codecForFileName(path);
    ASSERT_NE(codec, nullptr);
    int reports = 0;
    ip::DecodeOptions options;
    options.progress = [&reports](int) {
        ++reports;
        return false;
    };
    const ip::Decoded decoded = codec->decode(file.bytes(), options);
    if (c.says) {
        EXPECT_TRUE(decoded.image.isNull()) << "a refused file shows nothing";
        EXPECT_TRUE(decoded.error.contains(QLatin1String(c.says))) << qPrintable(decoded.error);
    } else {
        EXPECT_EQ(decoded.image.size(), QSize(c.width, c.height)) << qPrintable(decoded.error);
    }
}

TEST_P(Hostile, ReducedReadEndsInTheSameClearAnswer) {
    const HostileCase& c = GetParam();
    const ip::ReducedPicture reduced = ip::reducePicture(path, ip::ThumbnailSource::ByName, kCell);
    if (c.says) {
        EXPECT_TRUE(reduced.image.isNull());
        EXPECT_TRUE(reduced.refused);
        EXPECT_FALSE(reduced.complete);
    } else {
        EXPECT_FALSE(reduced.image.isNull());
        EXPECT_EQ(QSize(reduced.fileWidth, reduced.fileHeight), QSize(c.width, c.height));
    }
}

constexpr const char* kJpegWork = "more decoding than its size explains";

INSTANTIATE_TEST_SUITE_P(Table, Hostile,
                         testing::Values(HostileCase{"jpeg_many_scans.jpg", kJpegWork, 0, 0},
                                         HostileCase{"jpeg_400_scans.jpg", kJpegWork, 0, 0},
                                         HostileCase{"png_million_chunks.png", nullptr, 1, 1},
                                         HostileCase{"png_million_idat.png", nullptr, 1, 1},
                                         HostileCase{"gif_endless_subblocks.gif", nullptr, 4, 4},
                                         HostileCase{"gif_endless_frames.gif", nullptr, 4, 4},
                                         HostileCase{"gif_trailing_data.gif", nullptr, 4, 4},
                                         HostileCase{"tiff_million_strips.tif", nullptr, 64, 1000000},
                                         HostileCase{"tiff_100k_directories.tif", nullptr, 1, 1}),
                         [](const auto& info) {
                             std::string name = info.param.file;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

// The work bound must never refuse a real picture: every JPEG of the corpus reads as it did without it.
TEST(WorkBound, NoRealJpegRunsOutOfBudget) {
    const QString corpus = QStringLiteral(VIMAR_CORPUS_DIR) + QStringLiteral("/jpeg");
    if (!QFileInfo(corpus).isDir()) GTEST_SKIP() << "corpus not found at " << qPrintable(corpus);
    int read = 0;
    QDirIterator it(corpus, {QStringLiteral("*.jpg"), QStringLiteral("*.jpeg"), QStringLiteral("*.JPG")},
                    QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        ip::FileBytes file;
        if (!file.open(path)) continue;
        for (const QSize reduce : {QSize(), kCell}) {
            ip::DecodeOptions options;
            options.reduceFor = reduce;
            const ip::Decoded decoded = ip::codecForExtension(u".JPG")->decode(file.bytes(), options);
            EXPECT_FALSE(decoded.error.contains(QLatin1String(kJpegWork))) << qPrintable(path);
        }
        ++read;
    }
    EXPECT_GT(read, 50);
}

} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
