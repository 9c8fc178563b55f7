// One small interface per image format; codecs.cpp holds the table that maps extensions to codecs.
#pragma once

#include "../picture.h"
#include "../progress.h"
#include "rowsink.h"

#include <QIODevice>
#include <QSize>
#include <QString>
#include <QStringView>
#include <cstdint>
#include <span>

namespace ip {

struct DecodeOptions {
    int tiffPage = 1;    // 1 = the first page
    ProgressFn progress; // may be empty; called with 1..100 as rows are decoded
    // When set, the readers hand their rows here instead of to a picture sink (io/picturesink.h) of their
    // own: Decoded::image stays null, everything else (size, message, refusals) is as without it. A JPEG
    // or TIFF reduction that is a smaller picture of the file's own is the exception: it comes as the image.
    RowSink* rows = nullptr;
    // When set, the picture is wanted for a thumbnail cell of this size rather than whole. A reader that can
    // decode a smaller picture does, at no less than reductionTarget() (io/boxreduce.h): a JPEG at its
    // smallest fitting DCT scale or from its EXIF thumbnail, a TIFF from its own reduced-resolution page. The
    // picture (or the rows handed to `rows`) may then be smaller than the file's, whose size fileWidth and
    // fileHeight still give. Every limit of io/limits.h holds the same on this path.
    QSize reduceFor;
};

struct Decoded {
    // RGB32 for true-colour files; Indexed8 (with its colour table) or Mono only where a codec says so.
    // On error it may still hold what was decoded before the fault (e.g. the top of a truncated JPEG).
    QImage image;
    int fileWidth = 0; // dimensions as the file's header states them
    int fileHeight = 0;
    QString error; // the reader's message; empty when the file was read completely
    bool cancelled = false;
    // The file's embedded colour profile when it is usable (colorprofile.h), empty otherwise; `image`
    // carries it too. Here as well for the readers that hand their rows to a sink and make no picture.
    QByteArray iccProfile;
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
    const char* extension;   // upper-cased, with its dot: ".JPG"
    const char* name;        // "JPEG"
    const char* description; // "JPEG File Interchange Format", as the Open dialog's filter names the format
    // Never throws, never crashes on any byte sequence; refuses bombs before allocating.
    Decoded (*decode)(std::span<const std::uint8_t> data, const DecodeOptions& options);
    // Writes the whole file to `out`; returns the writer's error message, empty on success.
    // A cancelled write returns a message too, so nothing half-written is ever committed.
    QString (*encode)(const QImage& image, QIODevice& out, const EncodeOptions& options);
    // The reader hands an interlaced file's passes to a sink as scattered pixels (RowSink::pixels): a
    // reduction shows what came of each part, where a row-by-row reader's missing rows read as background.
    bool sparseRows = false;
    // The colour depths a file of the format can hold: a save asks for its depth within them.
    int minWriteBits = 1, maxWriteBits = 24;
    // Whether the Save dialog's filter gives the format a line of its own (besides the line of all formats).
    bool saveFilterLine = true;
};

// The codec whose extension equals `upperExtension` (".JPG", ".BMP", ".GIF", ".PCX", ".PNG", ".TIF"),
// or nullptr.
const Codec* codecForExtension(QStringView upperExtension);

// The codec for the extension of a file name, upper-cased ASCII; nullptr when none.
const Codec* codecForFileName(const QString& fileName);

// All registered codecs, in table order.
std::span<const Codec* const> codecs();

// The same codecs in the order the browser lists and searches their files (io/formats.h).
std::span<const Codec* const> browserCodecs();

// The table's extensions, lower-cased, without their dots, in table order, joined by `separator`:
// "jpg bmp gif pcx png tif".
QString extensionList(QStringView separator = u" ");

} // namespace ip
