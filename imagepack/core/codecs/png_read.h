// The PNG reader's two ways in. The direct reader takes the layouts nearly every real file uses (8-bit grey,
// RGB, RGBA or palette, interlaced or not, well-formed) and inflates the whole compressed stream in one call;
// everything else, and every file with a fault, goes to libpng, whose answer (pixels, messages, partial
// pictures) is the reference the direct reader matches. Both write into a sink.
#pragma once

#include "../io/codec.h"

namespace ip::png {

// Reads `data` into `sink` when it is one of the direct reader's layouts and sound; fills `result` and
// returns true. Returns false when the file needs libpng, possibly after the sink was begun and given rows
// (a bad filter byte, a palette index past the palette; progress was reported by then): the libpng reader
// then begins it again, which discards them. Where the sink does not hold the picture, the rows must inflate
// into no more than kMaxPngInflateBytes.
bool decodeDirect(std::span<const std::uint8_t> data, const DecodeOptions& options, RowSink& sink,
                  Decoded& result);
// The same into `options.rows`, or when that is null into a picture sink whose picture becomes
// `result.image`.
bool decodeDirect(std::span<const std::uint8_t> data, const DecodeOptions& options, Decoded& result);

// The reader on libpng, which takes every file, into `options.rows` or a picture of its own.
Decoded decodeWithLibpng(std::span<const std::uint8_t> data, const DecodeOptions& options);

} // namespace ip::png
