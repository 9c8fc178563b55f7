/*
 * Test helpers that build synthetic RGB32 pictures, run a codec through in-memory buffers, measure
 * pixel differences, frame PNG chunks, and write or read JPEGs with libjpeg directly as a
 * reference. encodeToBytes and decodeBytes only adapt QByteArray to the codec's device and span
 * interfaces. libjpegFile is the one compressor behind progressiveJpeg and sampledJpeg; their
 * callbacks run after libjpeg's defaults and quality are set, so whatever they change wins.
 */
#include "helpers.h"

#include <QBuffer>
#include <QPainter>
#include <QtEndian>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <zlib.h>

namespace testing_jp {

const ip::Codec& jpegCodec() {
    return *ip::codecForExtension(u".JPG");
}
const ip::Codec& pngCodec() {
    return *ip::codecForExtension(u".PNG");
}

QByteArray encodeToBytes(const ip::Codec& codec, const QImage& image, const ip::EncodeOptions& options,
                         QString* error) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The bytes are returned even when the codec reports an error, holding whatever it wrote
    // before failing.
    const QString message = codec.encode(image, buffer, options);
    if (error) *error = message;
    return bytes;
}

ip::Decoded decodeBytes(const ip::Codec& codec, const QByteArray& bytes, const ip::DecodeOptions& options) {
    return codec.decode({reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size())},
                        options);
}

QImage smoothPicture(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // u and v lie in [0, 1), so red spans 40..220, green 60..210 and blue 28..228; at the
            // top-left corner the pixel is (40, 60, 128).
            const double u = double(x) / width, v = double(y) / height;
            row[x] = qRgb(int(40 + 180 * u), int(60 + 150 * v), int(128 + 100 * std::sin(6.0 * (u + v))));
        }
    }
    QPainter painter(&image);
    painter.fillRect(QRect(width / 5, height / 5, width / 4, height / 3), QColor(20, 30, 200));
    painter.setBrush(QColor(240, 220, 40));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QRect(width / 2, height / 2, width / 3, height / 3));
    return image;
}

QImage noisePicture(int width, int height, unsigned seed) {
    QImage image(width, height, QImage::Format_RGB32);
    // The seed is scrambled and offset so that nearby seeds start far apart; one seed always gives
    // one picture.
    std::uint32_t state = seed * 2654435761u + 1;
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            // The top 24 bits of the state become RGB, since the low bits of this generator repeat
            // with short periods; alpha is forced opaque.
            row[x] = 0xff000000u | (state >> 8);
        }
    }
    return image;
}

double meanAbsError(const QImage& a, const QImage& b, int fromRow, int toRow) {
    // A negative toRow means through the last row. Only a's size is used, so b must be at least as
    // large.
    if (toRow < 0) toRow = a.height();
    long long sum = 0;
    for (int y = fromRow; y < toRow; ++y) {
        const auto* ra = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* rb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x)
            sum += std::abs(qRed(ra[x]) - qRed(rb[x])) + std::abs(qGreen(ra[x]) - qGreen(rb[x])) +
                   std::abs(qBlue(ra[x]) - qBlue(rb[x]));
    }
    // Three channels per pixel, alpha excluded: a 10-pixel-wide range of rows 0..4 gives 120
    // samples.
    const long long samples = 3LL * a.width() * (toRow - fromRow);
    // An empty row range yields 0 rather than dividing by zero.
    return samples ? double(sum) / double(samples) : 0.0;
}

// Unlike meanAbsError, alpha counts here, and the whole picture is always compared.
int maxChannelDiff(const QImage& a, const QImage& b) {
    int worst = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* ra = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* rb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x)
            worst =
                std::max({worst, std::abs(qRed(ra[x]) - qRed(rb[x])), std::abs(qGreen(ra[x]) - qGreen(rb[x])),
                          std::abs(qBlue(ra[x]) - qBlue(rb[x])), std::abs(qAlpha(ra[x]) - qAlpha(rb[x]))});
    }
    return worst;
}

bool rowsAreWhite(const QImage& image, int fromRow, int toRow) {
    for (int y = fromRow; y < toRow; ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (row[x] != 0xffffffffu) return false;
    }
    return true;
}

QByteArray pngChunk(const char type[4], const QByteArray& data) {
    // Four zero bytes reserve the big-endian length field, filled in on the next line.
    QByteArray chunk(4, '\0');
    qToBigEndian<quint32>(quint32(data.size()), chunk.data());
    chunk.append(type, 4);
    chunk.append(data);
    // The CRC covers the type and data but not the length, hence the start at offset 4 and
    // data.size() + 4 bytes; an empty IEND is checked over its 4 type bytes alone.
    const uLong crc = crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(chunk.constData() + 4),
                            uInt(data.size() + 4));
    QByteArray tail(4, '\0');
    qToBigEndian<quint32>(quint32(crc), tail.data());
    return chunk + tail;
}

} // namespace testing_jp

#include <cstdio>
#include <jpeglib.h>

namespace testing_jp {

namespace {
// A JPEG of `image` (RGB32) written by libjpeg directly, `configure` setting its parameters after the
// defaults and quality.
QByteArray libjpegFile(const QImage& image, int quality,
                       const std::function<void(jpeg_compress_struct&)>& configure) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err); // a fault here is a broken test setup: libjpeg's exit is fine
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // jpeg_mem_dest allocates the output buffer itself; it is copied into a QByteArray and freed
    // only after the compressor is destroyed.
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = JDIMENSION(image.width());
    cinfo.image_height = JDIMENSION(image.height());
    cinfo.input_components = 4;
    // RGB32 pixels lie in memory as B, G, R, X on little-endian hosts, which is what JCS_EXT_BGRX
    // reads, four bytes per pixel.
    cinfo.in_color_space = JCS_EXT_BGRX;
    // jpeg_set_defaults reads in_color_space, so it must come after the input description above.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    configure(cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(image.constScanLine(int(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    QByteArray bytes(reinterpret_cast<const char*>(out), qsizetype(size));
    jpeg_destroy_compress(&cinfo);
    std::free(out);
    return bytes;
}
} // namespace

QByteArray progressiveJpeg(const QImage& image, int quality) {
    return libjpegFile(image, quality, [](jpeg_compress_struct& cinfo) { jpeg_simple_progression(&cinfo); });
}

QByteArray sampledJpeg(const QImage& image, int quality, int hSampling, int vSampling, bool grey) {
    return libjpegFile(image, quality, [&](jpeg_compress_struct& cinfo) {
        if (grey) {
            jpeg_set_colorspace(&cinfo, JCS_GRAYSCALE);
            return;
        }
        // Only component 0 is changed; the chroma components keep the factors the defaults gave
        // them.
        cinfo.comp_info[0].h_samp_factor = hSampling;
        cinfo.comp_info[0].v_samp_factor = vSampling;
    });
}

QImage libjpegPicture(const QByteArray& jpeg) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(jpeg.constData()),
                 (unsigned long)jpeg.size());
    jpeg_read_header(&cinfo, TRUE);
    // Output settings must come after jpeg_read_header and before jpeg_start_decompress, which
    // fixes output_width and output_height.
    cinfo.out_color_space = JCS_EXT_BGRX;
    cinfo.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&cinfo);
    QImage image(int(cinfo.output_width), int(cinfo.output_height), QImage::Format_RGB32);
    image.fill(Qt::transparent);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = image.scanLine(int(cinfo.output_scanline));
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    // BGRX leaves the fourth byte alone; the program's pictures are opaque.
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        // Sets alpha to 0xff in every pixel, so the result compares equal to the codec's opaque
        // RGB32 output.
        for (int x = 0; x < image.width(); ++x)
            line[x] |= 0xff000000u;
    }
    return image;
}

} // namespace testing_jp
