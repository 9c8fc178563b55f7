// One small interface per image format; codecs.cpp holds the table that maps extensions to codecs.
#pragma once

#include "picture.h"
#include "progress.h"
#include "rowsink.h"

#include <QIODevice>
#include <QString>
#include <QStringView>
#include <cstdint>
#include <span>

namespace ip {

struct DecodeOptions {
    int tiffPage = 1;    // 1 = the first page
    ProgressFn progress; // may be empty; called with 1..100 as rows are decoded
    // When set, the BMP, GIF, PCX and TIFF readers hand their rows here instead of making the picture:
    // Decoded::image stays null, everything else (size, message, refusals) is as without it.
    RowSink* rows = nullptr;
};

struct Decoded {
    // RGB32 for true-colour files; Indexed8 (with its colour table) or Mono only where a codec says so.
    // On error it may still hold what was decoded before the fault (e.g. the top of a truncated JPEG).
    QImage image;
    int fileWidth = 0; // dimensions as the file's header states them
    int fileHeight = 0;
    QString error; // the reader's message; empty when the file was read completely
    bool cancelled = false;
};

enum class TiffCompression { None, LZW, PackBits, Deflate, JPEG };

struct EncodeOptions {
    int bits = 24; // colour depth to write: 1, 4, 8 or 24 (the codec rounds to what it supports)
    bool dither = true;
    int jpegQuality = 25;
    int jpegSmooth = 0;
    TiffCompression tiffCompression = TiffCompression::None;
    bool tiffAppend = false;
    bool pngInterlaced = false;
    ProgressFn progress;
};

struct Codec {
    const char* extension; // upper-cased, with its dot: ".JPG"
    const char* name;      // "JPEG"
    // Never throws, never crashes on any byte sequence; refuses bombs before allocating.
    Decoded (*decode)(std::span<const std::uint8_t> data, const DecodeOptions& options);
    // Writes the whole file to `out`; returns the writer's error message, empty on success.
    // A cancelled write returns a message too, so nothing half-written is ever committed.
    QString (*encode)(const QImage& image, QIODevice& out, const EncodeOptions& options);
};

// The codec whose extension equals `upperExtension` (".JPG", ".BMP", ".GIF", ".PCX", ".PNG", ".TIF"),
// or nullptr.
const Codec* codecForExtension(QStringView upperExtension);

// The codec for the extension of a file name, upper-cased ASCII; nullptr when none.
const Codec* codecForFileName(const QString& fileName);

// All registered codecs, in table order.
std::span<const Codec* const> codecs();

} // namespace ip
