// Embedded ICC profiles: read from every format that holds one, kept through the picture's life and saves,
// converted as lcms itself converts, and hostile ones ignored.
#include "core/colorclass.h"
#include "core/colorprofile.h"
#include "core/io/limits.h"
#include "core/undo.h"

#include <QBuffer>
#include <QFile>
#include <QtEndian>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <gtest/gtest.h>
#include <lcms2.h>
#include <thread>
#include <vector>
#include <zlib.h>

namespace {

const char* const kProfileDir = "/usr/share/color/icc/colord/";

QByteArray profileBytes(const char* name) {
    QFile file(QString::fromLatin1(kProfileDir) + QString::fromLatin1(name));
    if (!file.open(QIODevice::ReadOnly)) ADD_FAILURE() << "missing test profile " << name;
    return file.readAll();
}

const ip::Codec& codec(const char* extension) {
    return *ip::codecForExtension(QString::fromLatin1(extension));
}

QByteArray encode(const ip::Codec& c, const QImage& image, ip::EncodeOptions options = {}) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    options.bits = std::max(options.bits, c.minWriteBits);
    const QString error = c.encode(image, buffer, options);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    return bytes;
}

ip::Decoded decode(const ip::Codec& c, const QByteArray& bytes) {
    return c.decode(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size())), {});
}

// Gradients in every channel plus the pure primaries, where a wrong transform shows most.
QImage samplePicture() {
    QImage image(64, 48, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x * 4, y * 5, (x * y) & 0xff));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            image.setPixel(x, y, qRgb(255, 0, 0));
            image.setPixel(x + 8, y, qRgb(0, 255, 0));
            image.setPixel(x + 16, y, qRgb(0, 0, 255));
        }
    return image;
}

// The reference: lcms's own transform to sRGB, on packed RGB bytes, one pixel at a time.
QImage lcmsToSrgb(const QImage& picture, const QByteArray& profile) {
    cmsHPROFILE from = cmsOpenProfileFromMem(profile.constData(), cmsUInt32Number(profile.size()));
    cmsHPROFILE to = cmsCreate_sRGBProfile();
    cmsHTRANSFORM t = cmsCreateTransform(from, TYPE_RGB_8, to, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    QImage out = picture.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x) {
            const QRgb c = out.pixel(x, y);
            std::uint8_t in[3] = {std::uint8_t(qRed(c)), std::uint8_t(qGreen(c)), std::uint8_t(qBlue(c))},
                         res[3];
            cmsDoTransform(t, in, res, 1);
            out.setPixel(x, y, qRgb(res[0], res[1], res[2]));
        }
    cmsDeleteTransform(t);
    cmsCloseProfile(from);
    cmsCloseProfile(to);
    return out;
}

int maxDiff(const QImage& a, const QImage& b) {
    const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
    if (x.size() != y.size()) return 256;
    int worst = 0;
    for (int r = 0; r < x.height(); ++r)
        for (int c = 0; c < x.width(); ++c) {
            const QRgb p = x.pixel(c, r), q = y.pixel(c, r);
            worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q))});
        }
    return worst;
}

QImage tagged(const QByteArray& profile) {
    QImage image = samplePicture();
    ip::setIccProfile(image, profile);
    return image;
}

const char* const kProfiles[] = {"SwappedRedAndGreen.icc", "AdobeRGB1998.icc", "ProPhotoRGB.icc"};

// ---- reading what the writers wrote: the profile's bytes come back unchanged

class RoundTrip : public testing::TestWithParam<std::tuple<const char*, const char*, bool>> {};

TEST_P(RoundTrip, KeepsTheProfileBytes) {
    const auto [extension, name, interlaced] = GetParam();
    const QByteArray profile = profileBytes(name);
    ip::EncodeOptions options;
    options.jpegQuality = 95;
    options.pngInterlaced = interlaced; // libpng's writer; the plain one is the program's own
    const QByteArray file = encode(codec(extension), tagged(profile), options);
    const ip::Decoded back = decode(codec(extension), file);
    ASSERT_FALSE(back.image.isNull()) << back.error.toStdString();
    EXPECT_EQ(back.iccProfile, profile);
    EXPECT_EQ(ip::iccProfileOf(back.image), profile);
    if (std::strcmp(extension, ".JPG") != 0) {
        EXPECT_EQ(maxDiff(back.image, samplePicture()), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, RoundTrip,
                         testing::Combine(testing::Values(".JPG", ".PNG", ".TIF"),
                                          testing::ValuesIn(kProfiles), testing::Values(false, true)));

TEST(RoundTrip, PaletteAndTiffCompressionsKeepTheProfile) {
    const QByteArray profile = profileBytes("AdobeRGB1998.icc");
    for (const int bits : {4, 8}) {
        for (const char* extension : {".PNG", ".TIF"}) {
            ip::EncodeOptions options;
            options.bits = bits;
            const ip::Decoded back =
                decode(codec(extension), encode(codec(extension), tagged(profile), options));
            EXPECT_EQ(back.iccProfile, profile) << extension << " " << bits;
        }
    }
    ip::EncodeOptions jpegInside;
    jpegInside.tiffCompression = ip::TiffCompression::JPEG;
    EXPECT_EQ(decode(codec(".TIF"), encode(codec(".TIF"), tagged(profile), jpegInside)).iccProfile, profile);
}

// A profile larger than one APP2 segment holds (64 KiB) is split by the writer and joined by the reader.
QByteArray largeProfile() {
    std::vector<cmsUInt16Number> table(12000);
    for (std::size_t i = 0; i < table.size(); ++i)
        table[i] = cmsUInt16Number(65535.0 * std::pow(double(i) / (table.size() - 1), 1.8));
    // Three different curves: lcms writes identical tags once.
    cmsToneCurve* curves[3];
    for (int c = 0; c < 3; ++c) {
        table.back() = cmsUInt16Number(65535 - c);
        curves[c] = cmsBuildTabulatedToneCurve16(nullptr, cmsUInt32Number(table.size()), table.data());
    }
    const cmsCIExyY white{0.3127, 0.329, 1};
    const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}};
    cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(p, nullptr, &size);
    QByteArray bytes(qsizetype(size), '\0');
    cmsSaveProfileToMem(p, bytes.data(), &size);
    cmsCloseProfile(p);
    for (cmsToneCurve* curve : curves)
        cmsFreeToneCurve(curve);
    return bytes;
}

TEST(Jpeg, ProfileOverSeveralSegments) {
    const QByteArray profile = largeProfile();
    ASSERT_GT(profile.size(), 65519);
    const QByteArray file = encode(codec(".JPG"), tagged(profile));
    EXPECT_EQ(file.count(QByteArray("ICC_PROFILE\0", 12)), 2);
    EXPECT_EQ(decode(codec(".JPG"), file).iccProfile, profile);

    // One segment of the two gone: the rest is not a profile, and the picture is read untagged.
    const qsizetype second = file.indexOf(QByteArray("ICC_PROFILE\0\x02\x02", 14));
    ASSERT_GT(second, 4);
    const qsizetype marker = second - 4;
    const int length = (uchar(file[marker + 2]) << 8) | uchar(file[marker + 3]);
    QByteArray cut = file;
    cut.remove(marker, 2 + length);
    const ip::Decoded back = decode(codec(".JPG"), cut);
    EXPECT_FALSE(back.image.isNull());
    EXPECT_TRUE(back.iccProfile.isEmpty());
}

// ---- drawing: the conversion matches lcms's own

TEST(Convert, ToSrgbMatchesLcms) {
    for (const char* name : kProfiles) {
        const QByteArray profile = profileBytes(name);
        const QImage converted = ip::convertedToSrgb(tagged(profile));
        EXPECT_TRUE(ip::iccProfileOf(converted).isEmpty());
        EXPECT_TRUE(converted.textKeys().isEmpty()); // nothing for Qt's writers to store as text
        EXPECT_LE(maxDiff(converted, lcmsToSrgb(samplePicture(), profile)), 1) << name;
    }
}

TEST(Convert, SwappedProfileDrawsRedAsGreen) {
    QImage red(4, 4, QImage::Format_RGB32);
    red.fill(qRgb(255, 0, 0));
    ip::setIccProfile(red, profileBytes("SwappedRedAndGreen.icc"));
    QImage screen = red.copy();
    ip::setScreenIccProfile({});
    ASSERT_TRUE(ip::convertToScreen(ip::iccProfileOf(red), screen.bits(), screen.bytesPerLine(), 4, 4));
    const QRgb c = screen.pixel(2, 2);
    EXPECT_LE(qRed(c), 1);
    EXPECT_GE(qGreen(c), 254);
    EXPECT_LE(qBlue(c), 1);
    EXPECT_EQ(qAlpha(c), 255);
}

TEST(Convert, ScreenProfileIsTheTarget) {
    // Pixels tagged with the screen's own profile come out as they are.
    const QByteArray adobe = profileBytes("AdobeRGB1998.icc");
    ip::setScreenIccProfile(adobe);
    QImage image = samplePicture();
    ASSERT_TRUE(
        ip::convertToScreen(adobe, image.bits(), image.bytesPerLine(), image.width(), image.height()));
    EXPECT_LE(maxDiff(image, samplePicture()), 1);
    ip::setScreenIccProfile(QByteArray("not a profile"));
    EXPECT_TRUE(ip::screenIccProfile().isEmpty()); // refused: sRGB
    ip::setScreenIccProfile({});
}

// Every colour, from a picture's profile to a screen's, against lcms's own 8-bit transform. The pairs
// take each form of the conversion: another set of primaries, the same primaries (only the curves differ,
// or nothing does), and sRGB thumbnails on a wide-gamut screen, whose darkest blue a float computation
// put two levels away from lcms.
TEST(Convert, EveryColourMatchesLcmsBetweenProfiles) {
    struct Pair {
        const char *from, *to; // nullptr: lcms's sRGB
    };
    const Pair pairs[] = {{nullptr, "AdobeRGB1998.icc"},           {"ProPhotoRGB.icc", nullptr},
                          {"ProPhotoRGB.icc", "AdobeRGB1998.icc"}, {"AdobeRGB1998.icc", "AdobeRGB1998.icc"},
                          {"SwappedRedAndGreen.icc", nullptr},     {"sRGB.icc", nullptr}};
    const auto bytesOf = [](const char* name) { return name ? profileBytes(name) : ip::srgbIccProfile(); };
    for (const Pair& pair : pairs) {
        const QByteArray from = bytesOf(pair.from), to = bytesOf(pair.to);
        ip::setScreenIccProfile(pair.to ? to : QByteArray());
        cmsHPROFILE source = cmsOpenProfileFromMem(from.constData(), cmsUInt32Number(from.size()));
        cmsHPROFILE target = cmsOpenProfileFromMem(to.constData(), cmsUInt32Number(to.size()));
        cmsHTRANSFORM t = cmsCreateTransform(source, TYPE_RGB_8, target, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
        ASSERT_NE(t, nullptr);
        // One plane of green and blue per level of red.
        QImage plane(256, 256, QImage::Format_RGB32);
        std::vector<std::uint8_t> packed(256 * 256 * 3);
        int worst = 0;
        QString where;
        for (int r = 0; r < 256; ++r) {
            for (int g = 0; g < 256; ++g)
                for (int b = 0; b < 256; ++b) {
                    reinterpret_cast<QRgb*>(plane.scanLine(g))[b] = qRgb(r, g, b);
                    std::uint8_t* p = &packed[std::size_t(g * 256 + b) * 3];
                    p[0] = std::uint8_t(r), p[1] = std::uint8_t(g), p[2] = std::uint8_t(b);
                }
            ASSERT_TRUE(ip::convertToScreen(from, plane.bits(), plane.bytesPerLine(), 256, 256));
            cmsDoTransform(t, packed.data(), packed.data(), 256 * 256);
            for (int g = 0; g < 256; ++g)
                for (int b = 0; b < 256; ++b) {
                    const QRgb seen = reinterpret_cast<const QRgb*>(plane.constScanLine(g))[b];
                    const std::uint8_t* want = &packed[std::size_t(g * 256 + b) * 3];
                    const int d = std::max({std::abs(qRed(seen) - want[0]), std::abs(qGreen(seen) - want[1]),
                                            std::abs(qBlue(seen) - want[2])});
                    if (d > worst) {
                        worst = d;
                        where = QStringLiteral("%1 %2 %3 -> %4 %5 %6, lcms %7 %8 %9")
                                    .arg(r)
                                    .arg(g)
                                    .arg(b)
                                    .arg(qRed(seen))
                                    .arg(qGreen(seen))
                                    .arg(qBlue(seen))
                                    .arg(want[0])
                                    .arg(want[1])
                                    .arg(want[2]);
                    }
                }
        }
        cmsDeleteTransform(t);
        cmsCloseProfile(source);
        cmsCloseProfile(target);
        EXPECT_LE(worst, 1) << (pair.from ? pair.from : "sRGB") << " to " << (pair.to ? pair.to : "sRGB")
                            << ": " << where.toStdString();
    }
    ip::setScreenIccProfile({});
}

TEST(Convert, PalettePictureConvertsItsTable) {
    const QByteArray profile = profileBytes("ProPhotoRGB.icc");
    QImage palette = ip::toColorClass(tagged(profile), 8, false);
    ASSERT_EQ(palette.format(), QImage::Format_Indexed8);
    EXPECT_EQ(ip::iccProfileOf(palette), profile);
    const QImage converted = ip::convertedToSrgb(palette);
    EXPECT_EQ(converted.format(), QImage::Format_Indexed8);
    EXPECT_LE(maxDiff(converted, lcmsToSrgb(palette, profile)), 1);
}

// Formats without a place for a profile get sRGB numbers, so the file looks as the picture did.
TEST(Convert, FormatsWithoutProfilesAreWrittenInSrgb) {
    const QByteArray profile = profileBytes("AdobeRGB1998.icc");
    // Few colours, so that the palette formats keep every one exactly.
    QImage flat(32, 32, QImage::Format_RGB32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            flat.setPixel(x, y,
                          x < 16 ? (y < 16 ? qRgb(200, 30, 40) : qRgb(20, 180, 60)) : qRgb(30, 60, 220));
    QImage source = flat;
    ip::setIccProfile(source, profile);
    const QImage expected = lcmsToSrgb(flat, profile);
    for (const char* extension : {".BMP", ".GIF", ".PCX"}) {
        ip::EncodeOptions options;
        options.bits = 8;
        const ip::Decoded back = decode(codec(extension), encode(codec(extension), source, options));
        ASSERT_FALSE(back.image.isNull()) << extension;
        EXPECT_TRUE(back.iccProfile.isEmpty()) << extension;
        EXPECT_LE(maxDiff(back.image, expected), 1) << extension;
    }
}

// ---- the profile stays with the picture

TEST(Picture, ProfileSurvivesCopiesConversionsAndUndo) {
    const QByteArray profile = profileBytes("AdobeRGB1998.icc");
    const QImage picture = tagged(profile);
    EXPECT_EQ(ip::iccProfileOf(picture.copy(4, 4, 10, 10)), profile);
    EXPECT_EQ(ip::iccProfileOf(picture.scaled(17, 13)), profile);
    EXPECT_EQ(ip::iccProfileOf(picture.scaled(17, 13, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)),
              profile);
    EXPECT_EQ(ip::iccProfileOf(picture.convertToFormat(QImage::Format_ARGB32)), profile);
    EXPECT_EQ(ip::iccProfileOf(picture.mirrored(true, false)), profile);
    EXPECT_EQ(ip::iccProfileOf(ip::toColorClass(picture, 4, true)), profile);
    QImage written = picture;
    written.bits()[0] = 1; // detaches
    EXPECT_EQ(ip::iccProfileOf(written), profile);

    ip::UndoStack& undo = ip::UndoStack::instance();
    undo.clear();
    undo.push(picture);
    QImage now = samplePicture();
    undo.pop(now);
    EXPECT_EQ(ip::iccProfileOf(now), profile);
    undo.clear();

    QImage untagged = picture;
    ip::setIccProfile(untagged, {});
    EXPECT_TRUE(ip::iccProfileOf(untagged).isEmpty());
    EXPECT_EQ(ip::iccProfileOf(picture), profile); // the copy's change is its own
}

TEST(Picture, DescriptionNamesTheProfile) {
    EXPECT_TRUE(ip::iccProfileDescription(profileBytes("AdobeRGB1998.icc")).contains(u"Adobe RGB (1998)"))
        << ip::iccProfileDescription(profileBytes("AdobeRGB1998.icc")).toStdString();
    EXPECT_TRUE(ip::iccProfileDescription(QByteArray("junk")).isEmpty());
}

// ---- hostile profiles: ignored, and the picture read as if untagged

QByteArray withBigEndian(QByteArray bytes, int at, std::uint32_t value) {
    qToBigEndian(value, bytes.data() + at);
    return bytes;
}

struct Hostile {
    const char* name;
    QByteArray bytes;
};

std::vector<Hostile> hostileProfiles() {
    const QByteArray adobe = profileBytes("AdobeRGB1998.icc");
    cmsHPROFILE grey = cmsCreateGrayProfile(cmsD50_xyY(), nullptr);
    cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
    cmsCloseProfile(grey);
    grey = cmsCreateGrayProfile(cmsD50_xyY(), linear);
    cmsFreeToneCurve(linear);
    cmsUInt32Number greySize = 0;
    cmsSaveProfileToMem(grey, nullptr, &greySize);
    QByteArray greyBytes(qsizetype(greySize), '\0');
    cmsSaveProfileToMem(grey, greyBytes.data(), &greySize);
    cmsCloseProfile(grey);

    QByteArray huge = adobe;
    huge.append(QByteArray(qsizetype(ip::kMaxIccProfileBytes), '\0'));
    QByteArray cmyk = adobe;
    std::memcpy(cmyk.data() + 16, "CMYK", 4);
    return {
        {"truncated", adobe.left(adobe.size() / 2)},
        {"header only", adobe.left(128)},
        {"random bytes", QByteArray(3000, '\x5a')},
        {"grey profile for an RGB picture", greyBytes},
        {"CMYK colour space", cmyk},
        {"larger than the bound", huge},
        {"tag count past the end", withBigEndian(adobe, 128, 0x10000000)},
        {"tag offset past the end", withBigEndian(adobe, 128 + 4 + 4, 0x7fffff00)},
        {"tag size past the end", withBigEndian(adobe, 128 + 4 + 8, 0x7fffff00)},
    };
}

TEST(Hostile, IgnoredByEveryReader) {
    const QImage plain = samplePicture();
    for (const Hostile& h : hostileProfiles()) {
        EXPECT_TRUE(
            ip::acceptedIccProfile(std::span(reinterpret_cast<const std::uint8_t*>(h.bytes.constData()),
                                             std::size_t(h.bytes.size())))
                .isEmpty())
            << h.name;
        for (const char* extension : {".JPG", ".PNG", ".TIF"}) {
            if (std::strcmp(extension, ".JPG") == 0 && std::size_t(h.bytes.size()) > ip::kMaxIccProfileBytes)
                continue; // libjpeg's writer splits at most 255 segments; the reader's bound is checked by
                          // TIFF and PNG
            QImage picture = plain;
            ip::setIccProfile(picture, h.bytes); // the writers store whatever the picture carries
            const ip::Decoded back = decode(codec(extension), encode(codec(extension), picture));
            ASSERT_FALSE(back.image.isNull()) << h.name << extension;
            EXPECT_TRUE(back.iccProfile.isEmpty()) << h.name << extension;
            EXPECT_TRUE(ip::iccProfileOf(back.image).isEmpty()) << h.name << extension;
            if (std::strcmp(extension, ".JPG") != 0) {
                EXPECT_EQ(maxDiff(back.image, plain), 0) << h.name;
            }
        }
    }
}

// ---- PNG's colour chunks, in the order the PNG standard ranks them

QByteArray chunk(const char type[4], const QByteArray& data) {
    QByteArray out(4, '\0');
    qToBigEndian(std::uint32_t(data.size()), out.data());
    out.append(type, 4);
    out.append(data);
    const uLong crc = crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(out.constData() + 4),
                            uInt(data.size() + 4));
    QByteArray c(4, '\0');
    qToBigEndian(std::uint32_t(crc), c.data());
    return out + c;
}

QByteArray be32(std::uint32_t v) {
    QByteArray b(4, '\0');
    qToBigEndian(v, b.data());
    return b;
}

// A profile made from a file's gamma and chromaticities (or sRGB's) is the same bytes whenever it is made:
// lcms stamps the moment into the header, which made a picture's profile, and so its saved file, change from
// one second to the next, and a decoder worker's differ from the program's.
TEST(Png, ProfilesMadeFromChunksAreTheSameBytesAtAnyTime) {
    const QByteArray gammaBefore = ip::makeRgbProfile(1.8, nullptr);
    ASSERT_FALSE(gammaBefore.isEmpty());
    const std::time_t started = std::time(nullptr);
    while (std::time(nullptr) == started)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(ip::makeRgbProfile(1.8, nullptr), gammaBefore);
}

TEST(Png, ColourChunksInTheirOrder) {
    const QByteArray adobe = profileBytes("AdobeRGB1998.icc");
    QImage grey(8, 8, QImage::Format_RGB32);
    grey.fill(qRgb(128, 128, 128));
    QImage taggedGrey = grey;
    ip::setIccProfile(taggedGrey, adobe);
    const QByteArray withIccp = encode(codec(".PNG"), taggedGrey);
    const QByteArray plain = encode(codec(".PNG"), grey);
    const auto insert = [](QByteArray file, const QByteArray& chunks) { return file.insert(33, chunks); };
    const QByteArray srgb = chunk("sRGB", QByteArray(1, '\0'));
    const QByteArray gammaLinear = chunk("gAMA", be32(100000));
    const QByteArray gammaUsual = chunk("gAMA", be32(45455));
    QByteArray wide;
    for (std::uint32_t v : {31270u, 32900u, 73470u, 26530u, 15960u, 84040u, 3660u, 100u})
        wide += be32(v);
    const QByteArray chrmWide = chunk("cHRM", wide);
    QByteArray usual;
    for (std::uint32_t v : {31270u, 32900u, 64000u, 33000u, 30000u, 60000u, 15000u, 6000u})
        usual += be32(v);
    const QByteArray chrmSrgb = chunk("cHRM", usual);

    // iCCP ranks first, whatever else the file says.
    EXPECT_EQ(decode(codec(".PNG"), insert(withIccp, srgb + gammaLinear)).iccProfile, adobe);
    // sRGB outranks gAMA and cHRM: untagged.
    EXPECT_TRUE(decode(codec(".PNG"), insert(plain, srgb + gammaLinear + chrmWide)).iccProfile.isEmpty());
    // What most encoders write restates sRGB: untagged, drawn as before.
    EXPECT_TRUE(decode(codec(".PNG"), insert(plain, gammaUsual)).iccProfile.isEmpty());
    EXPECT_TRUE(decode(codec(".PNG"), insert(plain, gammaUsual + chrmSrgb)).iccProfile.isEmpty());
    // A linear file: mid-grey 128 is 0.502 of the light, which sRGB encodes as 188.
    const ip::Decoded linear = decode(codec(".PNG"), insert(plain, gammaLinear));
    ASSERT_FALSE(linear.iccProfile.isEmpty());
    const QRgb shown = ip::convertedToSrgb(linear.image).pixel(3, 3);
    EXPECT_NEAR(qGreen(shown), 188, 1);
    // Wide primaries alone: the colours change, grey stays grey.
    const ip::Decoded chromatic = decode(codec(".PNG"), insert(plain, gammaUsual + chrmWide));
    ASSERT_FALSE(chromatic.iccProfile.isEmpty());
    const QRgb g = ip::convertedToSrgb(chromatic.image).pixel(3, 3);
    EXPECT_NEAR(qRed(g), qGreen(g), 2);
    EXPECT_NEAR(qBlue(g), qGreen(g), 2);
}

// ---- BMP: a V5 header's embedded profile

QByteArray bmpV5(const QByteArray& profile, std::uint32_t csType) {
    const int w = 2, h = 2, rowBytes = 8;
    QByteArray header(14 + 124, '\0');
    auto put32 = [&header](int at, std::uint32_t v) { qToLittleEndian(v, header.data() + at); };
    auto put16 = [&header](int at, std::uint16_t v) { qToLittleEndian(v, header.data() + at); };
    const std::uint32_t pixels = 14 + 124, profileAt = pixels + rowBytes * h;
    header[0] = 'B';
    header[1] = 'M';
    put32(2, profileAt + std::uint32_t(profile.size()));
    put32(10, pixels);
    put32(14, 124);
    put32(18, w);
    put32(22, h);
    put16(26, 1);
    put16(28, 24);
    put32(14 + 56, csType);
    put32(14 + 112, profileAt - 14); // from the start of the V5 header
    put32(14 + 116, std::uint32_t(profile.size()));
    QByteArray rows;
    for (int y = 0; y < h; ++y)
        rows += QByteArray("\x00\x00\xff\x00\x00\xff\x00\x00", rowBytes); // red, BGR
    return header + rows + profile;
}

TEST(Bmp, V5EmbeddedProfileIsRead) {
    const QByteArray swapped = profileBytes("SwappedRedAndGreen.icc");
    const ip::Decoded embedded = decode(codec(".BMP"), bmpV5(swapped, 0x4D424544)); // 'MBED'
    ASSERT_FALSE(embedded.image.isNull()) << embedded.error.toStdString();
    EXPECT_EQ(embedded.image.pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(embedded.iccProfile, swapped);
    // sRGB and a linked profile (a file name on the writer's machine) leave the picture untagged.
    EXPECT_TRUE(decode(codec(".BMP"), bmpV5(swapped, 0x73524742)).iccProfile.isEmpty()); // 'sRGB'
    EXPECT_TRUE(
        decode(codec(".BMP"), bmpV5(QByteArray("/etc/passwd\0", 12), 0x4C494E4B)).iccProfile.isEmpty());
    // A profile that claims to run past the file's end.
    QByteArray cut = bmpV5(swapped, 0x4D424544);
    cut.chop(10);
    const ip::Decoded truncated = decode(codec(".BMP"), cut);
    EXPECT_FALSE(truncated.image.isNull());
    EXPECT_TRUE(truncated.iccProfile.isEmpty());
}

} // namespace
