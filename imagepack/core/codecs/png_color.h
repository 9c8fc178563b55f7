// The colour chunks of a PNG file, read and written apart from the pixels: the reader walks the chunks
// before the first IDAT on its own, so the direct reader, libpng's and the thumbnail's row reader all get
// the same answer.
#pragma once

#include <QByteArray>
#include <cstdint>
#include <span>

namespace ip::png {

// The profile a PNG file asks its pixels to be seen through, as the PNG standard ranks its chunks:
// iCCP's profile first; else none when sRGB is present (untagged means sRGB); else a profile made from
// gAMA and cHRM, unless they only restate sRGB (what most encoders write), when it is none too. The bytes
// are still to be checked by acceptedIccProfile.
QByteArray colorProfile(std::span<const std::uint8_t> data);

// The data of an iCCP chunk holding `profile`: a name, the compression method and the zlib stream.
QByteArray iccpChunk(const QByteArray& profile);

} // namespace ip::png
