#include "core/picture.h"

#include <gtest/gtest.h>

namespace {

// Each byte names its row and column, so a row written at the wrong place, twice or not at all shows.
std::uint8_t patternAt(int y, qsizetype x) {
    return std::uint8_t(y * 7 + x * 13 + (x >> 8));
}

struct Shape {
    const char* name;
    int width, height;
    QImage::Format format;
};
void PrintTo(const Shape& s, std::ostream* os) {
    *os << s.name;
}

// The writer handed `rowsToCommit` rows in batches of its choosing; returns the picture.
QImage writeRows(const Shape& s, int rowsToCommit, ip::PictureRows& writer) {
    QString error;
    EXPECT_TRUE(writer.allocate(s.width, s.height, s.format, error)) << qPrintable(error);
    EXPECT_GE(writer.batch(), 1);
    for (int y = 0; y < rowsToCommit;) {
        const int count = std::min(writer.batch(), rowsToCommit - y);
        std::uint8_t* rows = writer.rows(y, count);
        for (int r = 0; r < count; ++r)
            for (qsizetype x = 0; x < writer.bytesPerLine(); ++x)
                rows[r * writer.bytesPerLine() + x] = patternAt(y + r, x);
        EXPECT_TRUE(writer.commit(y, count));
        y += count;
    }
    return writer.take();
}

// The bytes of rows [from, to) match the pattern.
bool rowsHold(const QImage& image, int from, int to) {
    const qsizetype used = (qsizetype(image.width()) * image.depth() + 7) / 8;
    for (int y = from; y < to; ++y) {
        const uchar* row = image.constScanLine(y);
        for (qsizetype x = 0; x < used; ++x)
            if (row[x] != patternAt(y, x)) return false;
    }
    return true;
}

// Below 8 MiB the picture is written in place; above it, in batches kept by the kernel. Widths whose rows
// do not divide the batch buffer evenly, a picture with rows wider than it, and palette pictures.
const Shape kShapes[] = {
    {"small_rgb", 333, 97, QImage::Format_RGB32},
    {"large_rgb", 2001, 1201, QImage::Format_RGB32},
    {"large_palette", 3001, 2901, QImage::Format_Indexed8},
    {"rows_wider_than_a_batch", 70001, 31, QImage::Format_RGB32},
};

class PictureRowsShapes : public testing::TestWithParam<Shape> {};

TEST_P(PictureRowsShapes, EveryRowLandsInPlaceOnce) {
    const Shape& s = GetParam();
    ip::PictureRows writer;
    const QImage image = writeRows(s, s.height, writer);
    ASSERT_EQ(image.size(), QSize(s.width, s.height));
    EXPECT_EQ(image.format(), s.format);
    EXPECT_TRUE(rowsHold(image, 0, s.height));
}

// A reader stopped early (a cancel, a damaged file) hands over the rows it has, and whitens the rest
// itself.
TEST_P(PictureRowsShapes, RowsCommittedBeforeAStopAreKept) {
    const Shape& s = GetParam();
    ip::PictureRows writer;
    const int kept = s.height / 3;
    const QImage image = writeRows(s, kept, writer);
    ASSERT_EQ(image.size(), QSize(s.width, s.height));
    EXPECT_TRUE(rowsHold(image, 0, kept));
}

INSTANTIATE_TEST_SUITE_P(Shapes, PictureRowsShapes, testing::ValuesIn(kShapes),
                         [](const auto& info) { return std::string(info.param.name); });

// The picture outlives its writer, can be written to, and copies of it stay apart as any QImage's do.
TEST(PictureRows, PictureIsAnOrdinaryImageAfterwards) {
    QImage image;
    {
        ip::PictureRows writer;
        image = writeRows(kShapes[1], kShapes[1].height, writer);
    }
    ASSERT_FALSE(image.isNull());
    const QImage copy = image;
    image.setPixel(5, 7, qRgb(1, 2, 3));
    EXPECT_EQ(image.pixel(5, 7), qRgb(1, 2, 3));
    EXPECT_TRUE(rowsHold(copy, 0, copy.height())) << "a write reached a copy";
    image.fill(Qt::red);
    EXPECT_EQ(image.pixel(image.width() - 1, image.height() - 1), QColor(Qt::red).rgb());
}

// The limits every reader checks come first: nothing is made for a refused header.
TEST(PictureRows, RefusedDimensionsGiveTheMessageAndNoPicture) {
    ip::PictureRows writer;
    QString error;
    EXPECT_FALSE(writer.allocate(100000, 100000, QImage::Format_RGB32, error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("Image too large"))) << qPrintable(error);
    EXPECT_TRUE(writer.take().isNull());
}

} // namespace
