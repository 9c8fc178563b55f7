// The PNG reader's two ways in. The direct reader takes the layouts nearly every real file uses (8-bit grey,
// RGB, RGBA or palette, well-formed; interlaced only for a sink) and inflates the whole compressed stream in
// one call;
// everything else, and every file with a fault, goes to libpng, whose answer (pixels, messages, partial
// pictures) is the reference the direct reader matches.
#pragma once

#include "../codec.h"

namespace ip::png {

// Reads `data` when it is one of the direct reader's layouts, not interlaced, and sound; fills `result` and
// returns true.
// Returns false when the file needs libpng; the caller then reads it with decodeWithLibpng. Only a fault
// found part-way through the rows (a bad filter byte, a palette index past the palette) comes after
// progress was reported; libpng's reports then start lower, which a progress bar ignores.
bool decodeDirect(std::span<const std::uint8_t> data, const DecodeOptions& options, Decoded& result);

// Reads `data` into `options.rows` (a reduction: rows, or an interlaced file's passes as scattered pixels,
// as 0xffRRGGBB words) when it is one of the direct reader's layouts, sound, and its rows inflate into no
// more than kMaxPngInflateBytes; fills `result` and returns true. Returns false when the file needs libpng,
// possibly after the sink was begun and given rows (a bad filter byte, a palette index past the palette):
// the libpng reader then begins it again, which discards them.
bool decodeDirectRows(std::span<const std::uint8_t> data, const DecodeOptions& options, Decoded& result);

// The reader on libpng, which takes every file.
Decoded decodeWithLibpng(std::span<const std::uint8_t> data, const DecodeOptions& options);

} // namespace ip::png
