// The BMP reader's second face: the file in its own pixel layout, for the platform's bitmap reader.
#pragma once

#include "../io/codec.h"

namespace ip::bmp {

// Same parser as kBmpCodec.decode, but keeps the file's layout: Format_Mono with its two-colour table for
// 1-bit files, Format_Indexed8 with the file's colour table for 2-, 4- and 8-bit files (RLE included),
// Format_RGB32 for 16-, 24- and 32-bit files. With `rows`, the rows go there instead and no picture is made
// (a palette file's through RowSink::beginIndexed); the refusals are the same.
Decoded decodeNative(std::span<const std::uint8_t> data, const ProgressFn& progress = {},
                     RowSink* rows = nullptr);

} // namespace ip::bmp
