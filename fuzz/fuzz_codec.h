// Shared body of the reader fuzz targets: decode the bytes with one codec the two ways a picture is read,
// whole (then touched the way the image control would, by the colour class conversion, so faults in what a
// reader hands on show too) and reduced for a thumbnail cell through the browser's sink.
#pragma once

#include "colorclass.h"
#include "io/boxreduce.h"
#include "io/codec.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace vimar_fuzz {

// The browser's way: a reduction requested of the codec, rows averaged into a cell. What comes back must
// be no larger than the file says its picture is.
inline void decodeReduced(const ip::Codec& codec, std::span<const std::uint8_t> bytes) {
    const QSize cell(76, 71);
    ip::ThumbnailSink sink(cell, true, !codec.sparseRows);
    ip::DecodeOptions options;
    options.rows = &sink;
    options.reduceFor = cell;
    const ip::Decoded decoded = codec.decode(bytes, options);
    if (!decoded.image.isNull() &&
        (decoded.image.width() > decoded.fileWidth || decoded.image.height() > decoded.fileHeight))
        std::abort();
    if (sink.began()) {
        const QImage small = sink.cellImage();
        const QImage large = sink.largeImage();
        if (small.isNull() || large.isNull()) std::abort();
    }
}

inline int decodeWith(const char* upperExtension, const std::uint8_t* data, std::size_t size) {
    const ip::Codec* codec = ip::codecForExtension(QString::fromLatin1(upperExtension));
    if (!codec) std::abort(); // a missing codec must fail loudly, not fuzz nothing
    decodeReduced(*codec, std::span<const std::uint8_t>(data, size));
    int calls = 0;
    ip::DecodeOptions options;
    options.progress = [&calls](int percent) {
        if (percent < 0 || percent > 100) std::abort(); // progress out of range is a bug worth a crash report
        ++calls;
        return false;
    };
    const ip::Decoded decoded = codec->decode(std::span<const std::uint8_t>(data, size), options);
    const QImage& image = decoded.image;
    if (image.isNull()) return 0;
    // The colour class conversion is the next thing every decoded picture meets; keep it cheap enough
    // that the fuzzer stays fast by doing it on small pictures only.
    if (std::int64_t(image.width()) * image.height() <= 64 * 1024) {
        const QImage eight = ip::toColorClass(image, 8, true);
        const QImage four = ip::toColorClass(image, 4, false);
        if (eight.colorCount() > 256 || four.colorCount() > 16) std::abort();
    }
    return 0;
}

} // namespace vimar_fuzz
