// Format details, hostile headers and cancellation, on small fixtures built in the test.
#include "helpers.h"

#include <gif_lib.h>
#include <tiffio.h>

#include <QDir>
#include <QFile>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// ---------------------------------------------------------------- GIF fixtures written with giflib

struct Frame {
    int left = 0, top = 0, width = 0, height = 0;
    bool interlace = false;
    int transparent = -1;         // graphics control block's transparent index
    std::vector<QRgb> localMap;   // empty: none
    std::vector<std::uint8_t> px; // width * height indices, top to bottom
};

// giflib output callback: EGifOpen stores the QByteArray it was given as UserData, and every chunk
// the encoder emits is appended to that array. Returning n tells giflib the whole chunk was taken,
// so it never sees a short write.
int appendToArray(GifFileType* gif, const GifByteType* data, int n) {
    static_cast<QByteArray*>(gif->UserData)->append(reinterpret_cast<const char*>(data), n);
    return n;
}

// GIF colour tables come in power-of-two sizes of at least 2, so the size is doubled until it
// holds every colour and the rest is padded with black. For example, 4 colours give a table of 4,
// 3 colours give 4 with the last entry black, and 1 colour gives 2. An empty list returns nullptr,
// which makeGif passes on as "no map here".
ColorMapObject* makeMap(const std::vector<QRgb>& colors) {
    if (colors.empty()) return nullptr;
    int size = 2;
    while (size < int(colors.size()))
        size *= 2;
    // The map is allocated empty here and filled by the loop below. The caller must free it with
    // GifFreeMapObject, as makeGif does.
    ColorMapObject* map = GifMakeMapObject(size, nullptr);
    for (int i = 0; i < size; ++i) {
        const QRgb c = i < int(colors.size()) ? colors[std::size_t(i)] : 0;
        map->Colors[i] = {GifByteType(qRed(c)), GifByteType(qGreen(c)), GifByteType(qBlue(c))};
    }
    return map;
}

// Builds a whole GIF in memory in the order the format needs. First comes the screen descriptor
// with the optional global map. Then, for each frame, an optional graphics control block, the
// image descriptor with the optional local map, and the frame's rows. Last, EGifCloseFile writes
// the trailer. Return codes from giflib are not checked, so a rejected call simply leaves a
// shorter file.
QByteArray makeGif(int screenW, int screenH, const std::vector<QRgb>& globalMap,
                   const std::vector<Frame>& frames) {
    QByteArray bytes;
    int error = 0;
    // Passing &bytes as user data routes every write through appendToArray into this array.
    GifFileType* gif = EGifOpen(&bytes, appendToArray, &error);
    // Asks giflib to mark the file as version 89, the version that carries the graphics control
    // extension used for transparency below.
    EGifSetGifVersion(gif, true);
    ColorMapObject* global = makeMap(globalMap);
    // 8 is the colour resolution and 0 the background index; a null global map leaves the screen
    // without one.
    EGifPutScreenDesc(gif, screenW, screenH, 8, 0, global);
    for (const Frame& f : frames) {
        // A negative transparent index writes no control block, so the frame has no transparent
        // colour.
        if (f.transparent >= 0) {
            // Disposal 0, no user input, delay 0, then the transparent index. Only the
            // transparency matters to these tests.
            GraphicsControlBlock gcb{0, false, 0, f.transparent};
            GifByteType ext[4];
            EGifGCBToExtension(&gcb, ext);
            // Written before EGifPutImageDesc so that it applies to the frame that follows.
            EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext);
        }
        ColorMapObject* local = makeMap(f.localMap);
        // The frame's rectangle may run past the screen; the "past" case in ScreenFrameAndPalettes
        // relies on giflib writing it as given.
        EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, f.interlace, local);
        std::vector<int> order;
        // Rows are handed to EGifPutLine in the order they are stored, so an interlaced frame is
        // reordered here into the four passes. For height 19: pass 0 gives rows 0, 8, 16; pass 1
        // gives 4, 12; pass 2 gives 2, 6, 10, 14, 18; pass 3 gives 1, 3, ..., 17. That is 3 + 2 +
        // 5 + 9 = 19 rows, each exactly once.
        if (f.interlace) {
            for (int pass = 0; pass < 4; ++pass)
                for (int y = (int[]){0, 4, 2, 1}[pass]; y < f.height; y += (int[]){8, 8, 4, 2}[pass])
                    order.push_back(y);
        } else {
            for (int y = 0; y < f.height; ++y)
                order.push_back(y);
        }
        for (int y : order) {
            // Row y of the frame sits at px[y * width, (y + 1) * width), so px must hold width *
            // height indices.
            std::vector<GifPixelType> row(f.px.begin() + y * f.width, f.px.begin() + (y + 1) * f.width);
            EGifPutLine(gif, row.data(), f.width);
        }
        if (local) GifFreeMapObject(local);
    }
    // The trailer is written and the handle released here; bytes is complete only after this call.
    EGifCloseFile(gif, &error);
    if (global) GifFreeMapObject(global);
    return bytes;
}

// Four distinct colours, so the indices 0..3 that pattern() produces each map to a different
// pixel.
const std::vector<QRgb> kFour = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(10, 20, 30)};
// White is what the decoder leaves wherever no frame pixel lands: outside the frame, under
// transparent pixels, and in rows never read.
const QRgb kWhite = qRgb(255, 255, 255);

// The index at (x, y) is (x + 3y) % 4. For example (2, 1) gives 5 % 4 = 1. Each row starts at a
// different index than the row above it, so a row placed at the wrong height changes colour.
std::vector<std::uint8_t> pattern(int w, int h) {
    std::vector<std::uint8_t> px(std::size_t(w * h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            px[std::size_t(y * w + x)] = std::uint8_t((x + 3 * y) % 4);
    return px;
}

// Height 19 is not a multiple of 8, so every interlace pass ends part-way and its last rows must
// still land in place.
TEST(Gif, InterlacedRowsLandInPlace) {
    // Aggregate order: left, top, width, height, interlace, transparent, local map, pixels.
    Frame f{0, 0, 5, 19, true, -1, {}, pattern(5, 19)};
    const ip::Decoded d = gtp::decode(gtp::codec(".GIF"), makeGif(5, 19, kFour, {f}));
    ASSERT_TRUE(d.error.isEmpty()) << d.error.toStdString();
    for (int y = 0; y < 19; ++y)
        for (int x = 0; x < 5; ++x)
            ASSERT_EQ(d.image.pixel(x, y), kFour[std::size_t((x + 3 * y) % 4)]) << x << "," << y;
}

// The screen is the picture: white around the frame and under transparent pixels, the part of the
// frame past the screen clipped, only the first frame of an animation, a local palette over the global
// one, a grey ramp when there is no palette at all.
TEST(Gif, ScreenFrameAndPalettes) {
    // A 3 x 2 frame at (2, 1) on a 6 x 4 screen covers x 2..4 and y 1..2. Screen (2, 1) is frame
    // pixel 0, index 0. Screen (4, 2) is frame (2, 1) = px[1 * 3 + 2] = px[5], index 1. Screens
    // (0, 0) and (5, 3) lie outside the frame.
    Frame offset{2, 1, 3, 2, false, -1, {}, {0, 1, 2, 3, 0, 1}};
    const ip::Decoded a = gtp::decode(gtp::codec(".GIF"), makeGif(6, 4, kFour, {offset}));
    ASSERT_TRUE(a.error.isEmpty());
    ASSERT_EQ(a.image.size(), QSize(6, 4));
    EXPECT_EQ(a.image.pixel(0, 0), kWhite);
    EXPECT_EQ(a.image.pixel(2, 1), kFour[0]);
    EXPECT_EQ(a.image.pixel(4, 2), kFour[1]);
    EXPECT_EQ(a.image.pixel(5, 3), kWhite);

    // Index 1 is transparent, so pixel 1 shows the white below it while pixel 0 keeps its colour.
    Frame transparent{0, 0, 2, 1, false, 1, {}, {0, 1}};
    const ip::Decoded b = gtp::decode(gtp::codec(".GIF"), makeGif(2, 1, kFour, {transparent}));
    EXPECT_EQ(b.image.pixel(0, 0), kFour[0]);
    EXPECT_EQ(b.image.pixel(1, 0), kWhite);

    Frame past{3, 2, 4, 4, false, -1, {}, pattern(4, 4)}; // reaches 7 x 6 in a 5 x 4 screen
    const ip::Decoded c = gtp::decode(gtp::codec(".GIF"), makeGif(5, 4, kFour, {past}));
    ASSERT_TRUE(c.error.isEmpty()) << c.error.toStdString();
    ASSERT_EQ(c.image.size(), QSize(5, 4));
    // Screen (4, 3) is frame pixel (1, 1), whose pattern index is (1 + 3 * 1) % 4 = 0.
    EXPECT_EQ(c.image.pixel(4, 3), kFour[std::size_t((1 + 3 * 1) % 4)]);

    // The second frame would paint index 1 over the same pixels; index 2 surviving shows that only
    // the first frame is drawn.
    Frame first{0, 0, 2, 1, false, -1, {}, {2, 2}}, second{0, 0, 2, 1, false, -1, {}, {1, 1}};
    const ip::Decoded d = gtp::decode(gtp::codec(".GIF"), makeGif(2, 1, kFour, {first, second}));
    EXPECT_EQ(d.image.pixel(1, 0), kFour[2]);

    // Index 1 takes the second entry of the local map even though the global map also has an entry
    // 1.
    Frame local{0, 0, 2, 1, false, -1, {qRgb(1, 2, 3), qRgb(4, 5, 6)}, {1, 0}};
    const ip::Decoded e = gtp::decode(gtp::codec(".GIF"), makeGif(2, 1, kFour, {local}));
    EXPECT_EQ(e.image.pixel(0, 0), qRgb(4, 5, 6));

    // giflib will not write a file without any colour map, so this one is spelt out: a 2 x 1 screen with
    // no global map, an image without a local one, pixels 0 and 1 (LZW: clear, 0, 1, end).
    const QByteArray bare = QByteArray("GIF89a") + QByteArray::fromHex("02000100000000") +
                            QByteArray::fromHex("2c000000000200010000") + QByteArray::fromHex("0202440a00") +
                            ";";
    const ip::Decoded f = gtp::decode(gtp::codec(".GIF"), bare);
    ASSERT_TRUE(f.error.isEmpty()) << f.error.toStdString();
    // With no map at all, the ramp maps index i to grey (i, i, i), so indices 0 and 1 give the two
    // nearly black values checked here.
    EXPECT_EQ(f.image.pixel(0, 0), qRgb(0, 0, 0));
    EXPECT_EQ(f.image.pixel(1, 0), qRgb(1, 1, 1));
}

// ---------------------------------------------------------------- hostile headers

// A GIF of a 10 x 10 screen whose only frame claims 65535 x 65535 pixels, with a few bytes of data.
QByteArray frameBombGif() {
    // A valid GIF89a signature, so the decoder gets past the format check and has to judge the
    // oversized frame itself.
    QByteArray b("GIF89a");
    b += QByteArray::fromHex("0a000a00800000ffffff000000"); // screen 10x10, global map of 2
    b += QByteArray::fromHex("2c00000000ffffffff00");       // image 65535x65535 at 0,0
    b += QByteArray::fromHex("0202044c01003b");             // min code 2, a few codes, trailer
    return b;
}

QByteArray pcxHeader(int version, int bpp, int planes, int xmax, int ymax, int bytesPerLine,
                     int encoding = 1) {
    QByteArray h(128, '\0');
    h[0] = 0x0a, h[1] = char(version), h[2] = char(encoding), h[3] = char(bpp);
    // Only the low 16 bits of xmax and ymax are stored; the largest value the tests pass is 65534.
    h[8] = char(xmax & 0xff), h[9] = char(xmax >> 8), h[10] = char(ymax & 0xff), h[11] = char(ymax >> 8);
    h[65] = char(planes);
    h[66] = char(bytesPerLine & 0xff), h[67] = char(bytesPerLine >> 8);
    return h;
}

// A TIFF written by libtiff whose directory claims `w` x `h` with the given layout, and a few bytes of
// strip data: the header is all a bomb needs.
QByteArray hostileTiff(std::uint32_t w, std::uint32_t h, int bitsPerSample, int samples) {
    // The process id keeps concurrent test processes off each other's file. libtiff here writes to
    // a path, so the file is read back into memory and then removed.
    const QString path = QDir::temp().filePath(QStringLiteral("vimar-hostile-%1.tif").arg(getpid()));
    TIFF* tif = TIFFOpen(path.toLocal8Bit().constData(), "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bitsPerSample);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    // Three or more samples are declared RGB; fewer are grey with 0 as black.
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    // A fourth sample must be declared as an extra sample; here it is unassociated alpha.
    if (samples == 4) {
        const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // One strip spans the whole picture, so the strip size the header implies is width * height *
    // samples * bits / 8. For example, 20000 * 10000 * 4 * 2 = 1.6e9 bytes, the figure in
    // tiff_absurd_strip.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, h);
    char raw[16] = {};
    // Only 16 zero bytes are stored as strip 0, so the recorded byte count is tiny next to the
    // size the directory implies.
    TIFFWriteRawStrip(tif, 0, raw, sizeof raw);
    TIFFClose(tif);
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    const QByteArray bytes = file.readAll();
    file.remove();
    return bytes;
}

// One hostile file. Name becomes the test name, ext picks the codec, and bytes builds the file. As
// a plain function pointer, bytes accepts the captureless lambdas in kBombs.
struct Bomb {
    const char* name;
    const char* ext;
    QByteArray (*bytes)();
};

// Runs RefusedBeforeAllocating once per entry of kBombs.
class BombTest : public testing::TestWithParam<Bomb> {};

// Refused with a message, no picture, and no large allocation touched (the resident set barely moves).
TEST_P(BombTest, RefusedBeforeAllocating) {
    // The file is built before the baseline is taken, so memory spent on the fixture, such as
    // libtiff's own writing, is not counted against the decoder.
    const QByteArray bytes = GetParam().bytes();
    const long before = gtp::maxRssMiB();
    const ip::Decoded d = gtp::decode(gtp::codec(GetParam().ext), bytes);
    EXPECT_FALSE(d.error.isEmpty());
    EXPECT_TRUE(d.image.isNull());
    // Growth of under 64 MiB is far below any of the claimed picture sizes; a 65535-square 8-bit
    // image alone would be about 4 GiB.
    EXPECT_LT(gtp::maxRssMiB() - before, 64);
}

const Bomb kBombs[] = {
    {"gif_frame_past_screen", ".GIF", frameBombGif},
    {"gif_screen_65535", ".GIF",
     [] { return QByteArray("GIF89a") + QByteArray::fromHex("ffffffff800000ffffff000000") + ";"; }},
    {"pcx_65535_square", ".PCX",
     [] { return pcxHeader(5, 8, 1, 65534, 65534, 65535) + QByteArray(4000, char(0xff)); }},
    {"pcx_header_only_huge", ".PCX", [] { return pcxHeader(5, 8, 3, 20000, 12000, 20002); }},
    {"tiff_100000_square", ".TIF", [] { return hostileTiff(100000, 100000, 8, 3); }},
    {"tiff_absurd_strip", ".TIF", [] { return hostileTiff(20000, 10000, 16, 4); }}, // 1.6 GB strip
    {"tiff_header_only_huge", ".TIF", [] { return hostileTiff(16000, 16000, 8, 1); }},
};
// gtest test names may hold only letters, digits and underscores, which is why each name in kBombs
// is written that way.
INSTANTIATE_TEST_SUITE_P(Headers, BombTest, testing::ValuesIn(kBombs),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- PCX layouts, by hand

QByteArray withVgaPalette(QByteArray file, QRgb (*color)(int)) {
    // A VGA palette is appended after the image data: the 0x0c marker, then 256 RGB triplets from
    // color(i). This puts it at the end of the file, 769 bytes from the end.
    file.append(char(0x0c));
    for (int i = 0; i < 256; ++i) {
        const QRgb c = color(i);
        file.append(char(qRed(c))).append(char(qGreen(c))).append(char(qBlue(c)));
    }
    return file;
}

// Two rows of 4 bytes each make 8 bytes, so a single run of 8 covers both rows and their padding.
// Every pixel gets index 5, which the palette function maps to (5, 100, 200).
TEST(Pcx, RunsCrossLinesAndPlanes) {
    // 3 x 2, 8-bit, bytesPerLine 4 (padded): one run of 8 covers both rows with their padding.
    QByteArray f = pcxHeader(5, 8, 1, 2, 1, 4) + QByteArray::fromHex("c805");
    f = withVgaPalette(f, [](int i) { return qRgb(i, 100, 200); });
    const ip::Decoded d = gtp::decode(gtp::codec(".PCX"), f);
    ASSERT_TRUE(d.error.isEmpty()) << d.error.toStdString();
    EXPECT_EQ(d.image.pixel(2, 1), qRgb(5, 100, 200));

    // 24-bit, 2 x 1, bytesPerLine 2: a run of 4 spans the red and green planes.
    const QByteArray rgb =
        pcxHeader(5, 8, 3, 1, 0, 2) + QByteArray::fromHex("c47f") + QByteArray::fromHex("c110c120");
    const ip::Decoded e = gtp::decode(gtp::codec(".PCX"), rgb);
    ASSERT_TRUE(e.error.isEmpty()) << e.error.toStdString();
    EXPECT_EQ(e.image.pixel(0, 0), qRgb(0x7f, 0x7f, 0x10));
    EXPECT_EQ(e.image.pixel(1, 0), qRgb(0x7f, 0x7f, 0x20));
}

// Four 1-bit planes with 2 bytes per line: byte 0 of each plane holds the 8 pixels, most
// significant bit first, and byte 1 is padding. The 16-colour palette sits in the header at 16 +
// 3i.
TEST(Pcx, PalettesOfEachLayout) {
    // EGA: four 1-bit planes, 8 x 1: pixel x has index x (planes give bits 0..3), header palette.
    QByteArray ega = pcxHeader(5, 1, 4, 7, 0, 2);
    for (int i = 0; i < 16; ++i)
        ega[16 + 3 * i] = char(i * 16), ega[17 + 3 * i] = char(i), ega[18 + 3 * i] = char(255 - i);
    ega.append(QByteArray::fromHex("55003300"))
        .append(QByteArray::fromHex("0f000000")); // planes 0..3 (uncoded)
    const ip::Decoded a = gtp::decode(gtp::codec(".PCX"), ega);
    ASSERT_TRUE(a.error.isEmpty()) << a.error.toStdString();
    for (int x = 0; x < 8; ++x) {
        const int index = x; // plane bytes 0x55, 0x33, 0x0f give bits 0, 1, 2 of x
        EXPECT_EQ(a.image.pixel(x, 0), qRgb(index * 16, index, 255 - index)) << x;
    }
    // Version 3 carries no palette: the EGA default applies whatever the header holds.
    QByteArray v3 = ega;
    // Same bytes with the version byte changed: the header palette now has to be ignored in favour
    // of the fixed 16-colour default.
    v3[1] = 3;
    const ip::Decoded b = gtp::decode(gtp::codec(".PCX"), v3);
    EXPECT_EQ(b.image.pixel(7, 0), qRgb(0xaa, 0xaa, 0xaa)); // index 7: light grey

    // CGA-style 2 bits in one plane: 4 pixels in one byte 0b00011011 -> indices 0,1,2,3.
    QByteArray cga = pcxHeader(5, 2, 1, 3, 0, 2) + QByteArray::fromHex("1b00");
    for (int i = 0; i < 4; ++i)
        cga[16 + 3 * i] = char(i * 60);
    const ip::Decoded c = gtp::decode(gtp::codec(".PCX"), cga);
    ASSERT_TRUE(c.error.isEmpty()) << c.error.toStdString();
    EXPECT_EQ(c.image.pixel(3, 0), qRgb(180, 0, 0));

    // 8-bit without the trailing palette: a grey ramp.
    const ip::Decoded d =
        gtp::decode(gtp::codec(".PCX"), pcxHeader(5, 8, 1, 1, 0, 2) + QByteArray::fromHex("4080"));
    EXPECT_EQ(d.image.pixel(1, 0), qRgb(0x80, 0x80, 0x80));
}

// Unlike Bomb, bytes holds the file itself, built once when kBadPcx is initialised.
struct BadPcx {
    const char* name;
    QByteArray bytes;
};

class PcxHeaderTest : public testing::TestWithParam<BadPcx> {};

// Each malformed header must give a message and no picture at all, not a partial one.
TEST_P(PcxHeaderTest, Refused) {
    const ip::Decoded d = gtp::decode(gtp::codec(".PCX"), GetParam().bytes);
    EXPECT_FALSE(d.error.isEmpty());
    EXPECT_TRUE(d.image.isNull());
}

const BadPcx kBadPcx[] = {
    {"xmax_below_xmin",
     [] {
         // Xmax is 0 while xmin at byte 4 is set to 5, so the width xmax - xmin + 1 comes out
         // negative.
         QByteArray h = pcxHeader(5, 8, 1, 0, 0, 2);
         h[4] = 5;
         return h + "xxxx";
     }()},
    {"line_too_short", pcxHeader(5, 8, 1, 99, 0, 50) + QByteArray(200, 'a')},
    {"planes_unsupported", pcxHeader(5, 8, 2, 9, 9, 10) + QByteArray(200, 'a')},
    {"bits_unsupported", pcxHeader(5, 3, 1, 9, 9, 10) + QByteArray(200, 'a')},
    {"short_header", QByteArray::fromHex("0a0501")},
    {"not_pcx", QByteArray(300, 'x')},
};
INSTANTIATE_TEST_SUITE_P(Headers, PcxHeaderTest, testing::ValuesIn(kBadPcx),
                         [](const auto& info) { return std::string(info.param.name); });

// A cut file is both an error and a picture: rows decoded before the cut are kept and the rest
// stay white. Half the bytes may not hold exactly half the rows, so only the first 10 rows and a
// pixel in the last row are checked.
TEST(Pcx, TruncatedKeepsRowsDone) {
    const QImage image = gtp::photo(40, 30);
    ip::EncodeOptions options;
    const QByteArray full = gtp::encode(gtp::codec(".PCX"), image, options);
    const ip::Decoded d = gtp::decode(gtp::codec(".PCX"), full.left(full.size() / 2));
    EXPECT_FALSE(d.error.isEmpty());
    ASSERT_EQ(d.image.size(), image.size());
    EXPECT_EQ(d.image.copy(0, 0, 40, 10), image.copy(0, 0, 40, 10));
    EXPECT_EQ(d.image.pixel(20, 29), kWhite);
}

// ---------------------------------------------------------------- TIFF layouts written by libtiff

QByteArray tiffFile(const std::function<void(TIFF*)>& write) {
    // Same round trip as hostileTiff, with the directory and data left to the caller; a page
    // written but never finished by a directory call is completed by TIFFClose.
    const QString path = QDir::temp().filePath(QStringLiteral("vimar-layout-%1.tif").arg(getpid()));
    TIFF* tif = TIFFOpen(path.toLocal8Bit().constData(), "w");
    write(tif);
    TIFFClose(tif);
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    const QByteArray bytes = file.readAll();
    file.remove();
    return bytes;
}

// Writes one contiguous 8-bit RGB page of img with the given orientation tag and strip height.
void writeRgbPage(TIFF* tif, const QImage& img, std::uint16_t orientation, std::uint32_t rowsPerStrip) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, img.width());
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, img.height());
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, orientation);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    std::vector<std::uint8_t> row(std::size_t(img.width()) * 3);
    for (int y = 0; y < img.height(); ++y) {
        // bottom-up files store the last row first
        const int src = orientation == ORIENTATION_BOTLEFT ? img.height() - 1 - y : y;
        for (int x = 0; x < img.width(); ++x) {
            const QRgb p = img.pixel(x, src);
            row[std::size_t(3 * x)] = std::uint8_t(qRed(p));
            row[std::size_t(3 * x + 1)] = std::uint8_t(qGreen(p));
            row[std::size_t(3 * x + 2)] = std::uint8_t(qBlue(p));
        }
        TIFFWriteScanline(tif, row.data(), std::uint32_t(y), 0);
    }
}

// Each layout writes the same picture differently. Tolerance 0 demands an exact match; -1 compares
// against a grey version instead.
TEST(Tiff, LayoutsReadAsWritten) {
    const QImage img = gtp::photo(45, 70);
    struct Layout {
        const char* name;
        std::function<void(TIFF*)> write;
        int tolerance;
    };
    const Layout layouts[] = {
        {"one row per strip", [&](TIFF* t) { writeRgbPage(t, img, ORIENTATION_TOPLEFT, 1); }, 0},
        {"strips of 7 rows", [&](TIFF* t) { writeRgbPage(t, img, ORIENTATION_TOPLEFT, 7); }, 0},
        {"bottom-up, strips of 16", [&](TIFF* t) { writeRgbPage(t, img, ORIENTATION_BOTLEFT, 16); }, 0},
        {"tiles 16 x 16, separate planes",
         [&](TIFF* t) {
             TIFFSetField(t, TIFFTAG_IMAGEWIDTH, img.width());
             TIFFSetField(t, TIFFTAG_IMAGELENGTH, img.height());
             TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
             TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
             TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
             TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_SEPARATE);
             TIFFSetField(t, TIFFTAG_TILEWIDTH, 16);
             TIFFSetField(t, TIFFTAG_TILELENGTH, 16);
             // Separate planes put one sample per pixel in each tile, so a 16 x 16 tile is 256
             // bytes. All red tiles are written first, then green, then blue.
             std::vector<std::uint8_t> tile(256);
             for (int s = 0; s < 3; ++s)
                 for (int ty = 0; ty < img.height(); ty += 16)
                     for (int tx = 0; tx < img.width(); tx += 16) {
                         for (int y = 0; y < 16; ++y)
                             for (int x = 0; x < 16; ++x) {
                                 // Edge tiles run past the picture. With width 45, tiles start at
                                 // 0, 16 and 32, and columns 45..47 of the last tile repeat column
                                 // 44; with height 70, rows 70..79 repeat row 69. The decoder must
                                 // crop this padding off.
                                 const int px = std::min(tx + x, img.width() - 1);
                                 const int py = std::min(ty + y, img.height() - 1);
                                 const QRgb p = img.pixel(px, py);
                                 tile[std::size_t(y * 16 + x)] = std::uint8_t(s == 0   ? qRed(p)
                                                                              : s == 1 ? qGreen(p)
                                                                                       : qBlue(p));
                             }
                         TIFFWriteTile(t, tile.data(), std::uint32_t(tx), std::uint32_t(ty), 0,
                                       std::uint16_t(s));
                     }
         },
         0},
        {"grey, min-is-white, 16 bits",
         [&](TIFF* t) {
             TIFFSetField(t, TIFFTAG_IMAGEWIDTH, img.width());
             TIFFSetField(t, TIFFTAG_IMAGELENGTH, img.height());
             // Min-is-white inverts the values, and * 257 stretches 0..255 over the full 16-bit
             // range: grey 255 is stored as 0 and grey 0 as 65535. The decoder must invert and
             // reduce both.
             TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
             TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
             TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
             TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 8);
             std::vector<std::uint16_t> row(std::size_t(img.width()));
             for (int y = 0; y < img.height(); ++y) {
                 for (int x = 0; x < img.width(); ++x)
                     row[std::size_t(x)] = std::uint16_t((255 - qGray(img.pixel(x, y))) * 257);
                 TIFFWriteScanline(t, row.data(), std::uint32_t(y), 0);
             }
         },
         -1}, // compared as grey below
    };
    for (const Layout& layout : layouts) {
        const ip::Decoded d = gtp::decode(gtp::codec(".TIF"), tiffFile(layout.write));
        ASSERT_TRUE(d.error.isEmpty()) << layout.name << ": " << d.error.toStdString();
        if (layout.tolerance >= 0) {
            EXPECT_LE(gtp::difference(d.image, img).max, layout.tolerance) << layout.name;
        } else {
            // The expected grey picture; tolerance 1 allows for rounding when 16 bits are reduced
            // to 8.
            QImage grey(img.size(), QImage::Format_RGB32);
            for (int y = 0; y < img.height(); ++y)
                for (int x = 0; x < img.width(); ++x) {
                    const int g = qGray(img.pixel(x, y));
                    grey.setPixel(x, y, qRgb(g, g, g));
                }
            EXPECT_LE(gtp::difference(d.image, grey).max, 1) << layout.name;
        }
    }
}

// 32-bit samples and 16-bit CMYK, which libtiff's RGBA interface refuses: each sample is brought down to
// 8 bits, CMYK turned into RGB and alpha laid over white.
TEST(Tiff, WideSamplesReadAsWritten) {
    // All five cases write this same picture; only the sample layout differs.
    const QImage img = gtp::photo(21, 13);
    struct Wide {
        const char* name;
        std::uint16_t photometric, bits, format, planar, samples;
        bool alpha;
    };
    const Wide cases[] = {
        {"float RGB", PHOTOMETRIC_RGB, 32, SAMPLEFORMAT_IEEEFP, PLANARCONFIG_CONTIG, 3, false},
        {"float RGBA, alpha over white", PHOTOMETRIC_RGB, 32, SAMPLEFORMAT_IEEEFP, PLANARCONFIG_CONTIG, 4,
         true},
        {"uint32 grey", PHOTOMETRIC_MINISBLACK, 32, SAMPLEFORMAT_UINT, PLANARCONFIG_CONTIG, 1, false},
        {"uint32 RGB, separate planes", PHOTOMETRIC_RGB, 32, SAMPLEFORMAT_UINT, PLANARCONFIG_SEPARATE, 3,
         false},
        {"16-bit CMYK", PHOTOMETRIC_SEPARATED, 16, SAMPLEFORMAT_UINT, PLANARCONFIG_CONTIG, 4, false},
    };
    // Sample c of pixel (x, y) in 0..255, and the alpha of the RGBA case (0 on the left column).
    auto sample = [&](const Wide& w, int x, int y, int c) {
        const QRgb p = img.pixel(x, y);
        // Grey cases store only the luminance, whatever c is.
        if (w.photometric == PHOTOMETRIC_MINISBLACK) return qGray(p);
        // CMYK is written as C = 255 - R, M = 255 - G, Y = 255 - B with K = 0, so a correct
        // conversion gives back the original RGB exactly.
        if (w.photometric == PHOTOMETRIC_SEPARATED)
            return c < 3 ? 255 - (c == 0 ? qRed(p) : c == 1 ? qGreen(p) : qBlue(p)) : 0;
        // Alpha is 0 in column 0 and 255 elsewhere, so laid over white the left column turns white
        // and every other pixel is unchanged.
        return c == 0 ? qRed(p) : c == 1 ? qGreen(p) : c == 2 ? qBlue(p) : (x == 0 ? 0 : 255);
    };
    for (const Wide& w : cases) {
        const QByteArray file = tiffFile([&](TIFF* t) {
            TIFFSetField(t, TIFFTAG_IMAGEWIDTH, img.width());
            TIFFSetField(t, TIFFTAG_IMAGELENGTH, img.height());
            TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, w.bits);
            TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, w.format);
            TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, w.samples);
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, w.photometric);
            TIFFSetField(t, TIFFTAG_PLANARCONFIG, w.planar);
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 5);
            if (w.alpha) {
                const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
                TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
            }
            // With separate planes, each sample is written as its own whole image, one value per
            // pixel per row. Contiguous data interleaves all samples in a single pass.
            const int planes = w.planar == PLANARCONFIG_SEPARATE ? w.samples : 1;
            const int perRow = w.planar == PLANARCONFIG_SEPARATE ? 1 : w.samples;
            // Row size is width * values per row * bytes per sample. For example, contiguous float
            // RGB at width 21 gives 21 * 3 * 4 = 252 bytes.
            std::vector<std::uint8_t> row(std::size_t(img.width()) * perRow * (w.bits / 8));
            for (int plane = 0; plane < planes; ++plane)
                for (int y = 0; y < img.height(); ++y) {
                    for (int x = 0; x < img.width(); ++x)
                        for (int k = 0; k < perRow; ++k) {
                            // In separate planes the plane number picks the sample; otherwise k
                            // does.
                            const int v = sample(w, x, y, planes > 1 ? plane : k);
                            std::uint8_t* at = row.data() + (std::size_t(x) * perRow + k) * (w.bits / 8);
                            if (w.format == SAMPLEFORMAT_IEEEFP) {
                                // Floats cover 0..1, so 255 is stored as 1.0f.
                                const float f = float(v) / 255.0f;
                                std::memcpy(at, &f, 4);
                            } else if (w.bits == 32) {
                                // low bytes unlike the high one: only the high byte counts
                                const std::uint32_t u =
                                    std::uint32_t(v) << 24 | (std::uint32_t(x * 0x10307) & 0xffffffu);
                                std::memcpy(at, &u, 4);
                            } else {
                                // The same idea for 16 bits: value in the high byte, and noise of
                                // x * 37 in the low byte.
                                const std::uint16_t u = std::uint16_t(v << 8 | (x * 37 & 0xff));
                                std::memcpy(at, &u, 2);
                            }
                        }
                    TIFFWriteScanline(t, row.data(), std::uint32_t(y), std::uint16_t(plane));
                }
        });
        const ip::Decoded d = gtp::decode(gtp::codec(".TIF"), file);
        ASSERT_TRUE(d.error.isEmpty()) << w.name << ": " << d.error.toStdString();
        ASSERT_EQ(d.image.size(), img.size()) << w.name;
        // Grey cases expect the luminance and the alpha case expects a white left column. CMYK and
        // plain RGB expect the picture as it was.
        QImage expected(img.size(), QImage::Format_RGB32);
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QRgb p = img.pixel(x, y);
                const int g = qGray(p);
                expected.setPixel(x, y,
                                  w.photometric == PHOTOMETRIC_MINISBLACK ? qRgb(g, g, g)
                                  : w.alpha && x == 0                     ? qRgb(255, 255, 255)
                                                                          : p);
            }
        EXPECT_LE(gtp::difference(d.image, expected).max, 1) << w.name;
    }
}

// The common layouts are read strip by strip without libtiff's RGBA interface; what they give must be
// what that interface gives, pixel for pixel, for every compression and row split the shortcut takes.
TEST(Tiff, StripReaderAgreesWithLibtiff) {
    const QImage small = gtp::photo(45, 70); // 45 = 11 * 4 + 1: a tail after the four-pixel groups
    // Over 8 MiB: the large-picture allocation, faulted in on another thread as the strips are written.
    const QImage large = gtp::photo(1601, 1403);
    QImage img;
    // The lambda reads img by reference, so each table row sees the picture chosen for it just
    // before tiffFile runs.
    auto samples = [&](TIFF* t, std::uint16_t photometric, std::uint16_t compression, std::uint32_t rps) {
        const int spp = photometric == PHOTOMETRIC_RGB ? 3 : 1;
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, img.width());
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, img.height());
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
        TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
        // Horizontal differencing is only paired with LZW here, so the strip reader has to undo
        // the predictor after decompressing.
        if (compression == COMPRESSION_LZW) TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rps);
        std::vector<std::uint8_t> row(std::size_t(img.width() * spp));
        for (int y = 0; y < img.height(); ++y) {
            for (int x = 0; x < img.width(); ++x) {
                const QRgb p = img.pixel(x, y);
                if (spp == 1)
                    row[std::size_t(x)] = std::uint8_t(qGray(p));
                else
                    row[std::size_t(3 * x)] = std::uint8_t(qRed(p)),
                                        row[std::size_t(3 * x + 1)] = std::uint8_t(qGreen(p)),
                                        row[std::size_t(3 * x + 2)] = std::uint8_t(qBlue(p));
            }
            TIFFWriteScanline(t, row.data(), std::uint32_t(y), 0);
        }
    };
    // "large" defaults to false, so only the last two rows use the 1601 x 1403 picture.
    const struct {
        const char* name;
        std::uint16_t photometric, compression;
        std::uint32_t rowsPerStrip;
        bool large = false;
    } table[] = {
        {"RGB, LZW with predictor, strips of 9", PHOTOMETRIC_RGB, COMPRESSION_LZW, 9},
        {"RGB, Deflate, one strip", PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, 70},
        {"RGB, PackBits, strips of 1", PHOTOMETRIC_RGB, COMPRESSION_PACKBITS, 1},
        {"grey, min-is-black, uncompressed", PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, 16},
        {"grey, min-is-white, LZW", PHOTOMETRIC_MINISWHITE, COMPRESSION_LZW, 32},
        {"large RGB, LZW with predictor, strips of 48", PHOTOMETRIC_RGB, COMPRESSION_LZW, 48, true},
        {"large grey, uncompressed, strips of 7", PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, 7, true},
    };
    for (const auto& row : table) {
        img = row.large ? large : small;
        const QByteArray bytes =
            tiffFile([&](TIFF* t) { samples(t, row.photometric, row.compression, row.rowsPerStrip); });
        const ip::Decoded d = gtp::decode(gtp::codec(".TIF"), bytes);
        ASSERT_TRUE(d.error.isEmpty()) << row.name << ": " << d.error.toStdString();
        ASSERT_EQ(d.image.size(), img.size()) << row.name;

        // The reference read goes through libtiff's RGBA interface from a file path, on a separate
        // temporary file.
        const QString path = QDir::temp().filePath(QStringLiteral("vimar-agree-%1.tif").arg(getpid()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        TIFF* tif = TIFFOpen(path.toLocal8Bit().constData(), "r");
        // Room for one packed 32-bit value per pixel; TIFFReadRGBAImageOriented fills it top row
        // first because of ORIENTATION_TOPLEFT.
        std::vector<std::uint32_t> raster(std::size_t(img.width() * img.height()));
        ASSERT_TRUE(TIFFReadRGBAImageOriented(tif, std::uint32_t(img.width()), std::uint32_t(img.height()),
                                              raster.data(), ORIENTATION_TOPLEFT, 0))
            << row.name;
        TIFFClose(tif);
        QFile::remove(path);
        int mismatches = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                // Only red, green and blue are compared; the alpha byte of the RGBA value is
                // ignored.
                const std::uint32_t p = raster[std::size_t(y * img.width() + x)];
                mismatches +=
                    d.image.pixel(x, y) != qRgb(int(TIFFGetR(p)), int(TIFFGetG(p)), int(TIFFGetB(p)));
            }
        // Mismatches are counted rather than asserted per pixel, so a wrong large picture fails
        // with one line, not millions.
        EXPECT_EQ(mismatches, 0) << row.name;
    }
}

// A device that cannot seek, as a pipe: the writer must build the file in memory and hand it over whole.
class PipeDevice : public QIODevice {
public:
    // Everything the encoder writes, in order.
    QByteArray bytes;
    // A sequential device cannot seek, so an encoder that went back to patch offsets would produce
    // different or failing output.
    bool isSequential() const override { return true; }

protected:
    // Write-only: reads always fail.
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 n) override {
        bytes.append(data, n);
        return n;
    }
};

// The writer goes straight to a seekable device and through memory to a sequential one; both must give
// the same file, and one begun part-way into a device must count its offsets from where it began.
TEST(Tiff, WritesTheSameFileToAnyDevice) {
    const QImage img = gtp::photo(301, 517); // several strips, the last one short
    for (const auto compression : {ip::TiffCompression::None, ip::TiffCompression::LZW}) {
        ip::EncodeOptions options;
        options.tiffCompression = compression;
        const QByteArray buffered = gtp::encode(gtp::codec(".TIF"), img, options);

        PipeDevice pipe;
        pipe.open(QIODevice::WriteOnly);
        // An empty message means the encode succeeded.
        EXPECT_EQ(gtp::codec(".TIF").encode(img, pipe, options), QString());
        EXPECT_EQ(pipe.bytes, buffered);

        // Appending after "abc" makes the TIFF start at device position 3. Offsets inside the file
        // must count from the TIFF's own start, so the bytes after the prefix must equal the
        // buffered file.
        QByteArray prefixed("abc");
        QBuffer buffer(&prefixed);
        buffer.open(QIODevice::WriteOnly | QIODevice::Append);
        EXPECT_EQ(gtp::codec(".TIF").encode(img, buffer, options), QString());
        EXPECT_EQ(prefixed.mid(3), buffered);

        const ip::Decoded d = gtp::decode(gtp::codec(".TIF"), buffered);
        // Both compressions are lossless, so the round trip must give back the exact picture.
        EXPECT_EQ(d.image, img);
    }
}

// A device that refuses bytes half-way (a full disk) is the writer's error, with the device's reason.
TEST(Tiff, RefusedWriteIsAnError) {
    // Accepts writes until one would carry the position past 20000 bytes. That write is refused
    // whole and nothing of it is stored.
    class FullDisk : public QBuffer {
    protected:
        qint64 writeData(const char* data, qint64 n) override {
            if (pos() + n > 20000) {
                setErrorString(QStringLiteral("No space left on device"));
                return -1;
            }
            return QBuffer::writeData(data, n);
        }
    } device;
    device.open(QIODevice::WriteOnly);
    const QString error = gtp::codec(".TIF").encode(gtp::photo(200, 200), device, {});
    // The device's errorString must appear inside the encoder's message, not just a generic
    // failure.
    EXPECT_TRUE(error.contains(QLatin1String("No space left on device"))) << error.toStdString();
}

// Page numbers count from 1. Zero and negative numbers read page 1, and a number past the last
// page is an error.
TEST(Tiff, PagesByNumber) {
    const QImage first = gtp::photo(20, 10, 1), second = gtp::drawing(30, 12);
    const QByteArray two = tiffFile([&](TIFF* t) {
        writeRgbPage(t, first, ORIENTATION_TOPLEFT, 10);
        // Closes the first directory so the second writeRgbPage starts a new page.
        TIFFWriteDirectory(t);
        writeRgbPage(t, second, ORIENTATION_TOPLEFT, 12);
    });
    const struct {
        int page;
        QSize size; // empty: an error
    } table[] = {{1, {20, 10}}, {2, {30, 12}}, {0, {20, 10}}, {-3, {20, 10}}, {3, {}}};
    for (const auto& row : table) {
        ip::DecodeOptions options;
        options.tiffPage = row.page;
        const ip::Decoded d = gtp::decode(gtp::codec(".TIF"), two, options);
        if (row.size.isEmpty()) {
            EXPECT_FALSE(d.error.isEmpty()) << "page " << row.page;
            EXPECT_TRUE(d.image.isNull());
        } else {
            EXPECT_TRUE(d.error.isEmpty()) << "page " << row.page << ": " << d.error.toStdString();
            EXPECT_EQ(d.image.size(), row.size) << "page " << row.page;
        }
    }
}

TEST(Tiff, MessagesComeBackAsTextNotOnStderr) {
    // A damaged LZW strip: libtiff's own complaint must become the reader's message, and nothing may
    // reach stderr (the program has no console to show it on).
    ip::EncodeOptions options;
    options.tiffCompression = ip::TiffCompression::LZW;
    // 360 bytes from offset 40 onward are overwritten with 0xff to damage the encoded data.
    QByteArray bytes = gtp::encode(gtp::codec(".TIF"), gtp::photo(64, 64), options);
    for (int i = 40; i < 400; ++i)
        bytes[i] = char(0xff);

    // Anything already buffered for stderr is flushed first, so it does not land in the capture.
    std::fflush(stderr);
    // File descriptor 2 is saved, pointed at a temporary file for the decode, and then restored.
    // This catches writes made through the stdio stream as well as direct writes to descriptor 2.
    const int saved = dup(2);
    FILE* capture = std::tmpfile();
    dup2(fileno(capture), 2);
    const ip::Decoded d = gtp::decode(gtp::codec(".TIF"), bytes);
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    struct stat st {};
    // The capture file's size is the number of bytes printed to stderr during the decode.
    fstat(fileno(capture), &st);
    const long printed = long(st.st_size);
    std::fclose(capture);

    // libtiff's LZW decoder speaks of its code table; our own fallback text would name rows instead.
    EXPECT_TRUE(d.error.contains(QLatin1String("table"))) << d.error.toStdString();
    EXPECT_EQ(printed, 0);
}

// ---------------------------------------------------------------- progress and cancellation

class CancelTest : public testing::TestWithParam<const char*> {};

// Runs the same callback through decode and encode. The callback asks to stop once progress
// reaches 50%, and the test checks that the codec honours that and never calls again.
TEST_P(CancelTest, StopsAtTheAnswer) {
    const ip::Codec& codec = gtp::codec(GetParam());
    const QImage image = gtp::photo(64, 400);
    ip::EncodeOptions encodeOptions;
    encodeOptions.bits = 8;
    const QByteArray bytes = gtp::encode(codec, image, encodeOptions);

    int calls = 0, callsAfterStop = 0, last = -1;
    bool stopped = false, ordered = true;
    // Returning true asks the codec to stop. Percentages must never go down or exceed 100.
    auto callback = [&](int percent) {
        ++calls;
        // Any call after the callback has asked to stop is counted as a failure.
        if (stopped) ++callsAfterStop;
        ordered = ordered && percent >= last && percent <= 100;
        last = percent;
        stopped = percent >= 50;
        return stopped;
    };
    ip::DecodeOptions decodeOptions;
    decodeOptions.progress = callback;
    const ip::Decoded d = gtp::decode(codec, bytes, decodeOptions);
    EXPECT_TRUE(d.cancelled);
    EXPECT_EQ(d.error, QStringLiteral("Operation cancelled"));
    EXPECT_EQ(callsAfterStop, 0);
    EXPECT_TRUE(ordered);
    // A cancelled decode still returns the picture, with its unread rows left white; row 399 is
    // the last of 400.
    ASSERT_FALSE(d.image.isNull());
    EXPECT_EQ(d.image.pixel(0, 399), kWhite); // rows not read stay white

    // Counters are reset so the encode pass is judged on its own calls.
    calls = 0, callsAfterStop = 0, last = -1, stopped = false;
    encodeOptions.progress = callback;
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_EQ(codec.encode(image, buffer, encodeOptions), QStringLiteral("Operation cancelled"));
    EXPECT_EQ(callsAfterStop, 0);
    EXPECT_GT(calls, 0);
}

// info.param + 1 skips the leading dot, giving the test names GIF, TIF and PCX.
INSTANTIATE_TEST_SUITE_P(Codecs, CancelTest, testing::Values(".GIF", ".TIF", ".PCX"),
                         [](const auto& info) { return std::string(info.param + 1); });

} // namespace
