// Shared body of the reader fuzz targets: decode the bytes with one codec, then touch the result the
// way the image control would (colour class conversion), so faults in what a reader hands on show too.
#pragma once

#include "codec.h"
#include "colorclass.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace vimar_fuzz {

inline int decodeWith(const char* upperExtension, const std::uint8_t* data, std::size_t size) {
    const ip::Codec* codec = ip::codecForExtension(QString::fromLatin1(upperExtension));
    if (!codec) std::abort(); // a missing codec must fail loudly, not fuzz nothing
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
