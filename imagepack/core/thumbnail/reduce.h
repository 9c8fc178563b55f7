// Thumbnails: pictures decoded for a small cell rather than at full size, the file read by its codec with a
// request for a reduction. No image library is called from here.
#pragma once

#include "../progress.h"

#include <QImage>
#include <QSize>
#include <QString>
#include <atomic>
#include <cstdint>
#include <span>

namespace ip {

// How a file is read: through its extension's codec, or through the platform's bitmap reader, which
// refuses anything that is not a valid BMP.
enum class ThumbnailSource { ByName, PlatformBitmap };

struct Thumbnail {
    QImage image;  // exactly the cell's size (RGB32), or null when nothing could be decoded
    QString error; // PlatformBitmap only: the reader's refusal, as its exception would say it
    int fileWidth = 0, fileHeight = 0;
};

// A file reduced while it is read, before it is scaled to a cell (io/boxreduce.h).
struct ReducedPicture {
    // RGB32 of at least the cell's size where the picture has it; null when nothing could be decoded.
    QImage image;
    // When asked for: the picture at a large cache entry's size (longest side 256).
    QImage large;
    QString error; // PlatformBitmap only: the reader's refusal, as its exception would say it
    int fileWidth = 0, fileHeight = 0;
    bool complete = false; // read to its end without a fault
    bool refused = false;  // the file was read and holds nothing the reader could show
};

// Reads `path` reduced for a cell of `cell` pixels, never holding the whole picture: a JPEG at the smallest
// DCT scale that gives reductionTarget() (or its EXIF thumbnail when that is as large and has the picture's
// aspect), a TIFF's own reduced-resolution copy when it has one as large, and every other picture averaged
// block by block as its rows (or an interlaced PNG's passes) are decoded. `stop`, when given and set,
// abandons the work early. Never throws.
ReducedPicture reducePicture(const QString& path, ThumbnailSource source, QSize cell,
                             const std::atomic<bool>* stop = nullptr, bool wantLarge = false);

struct Codec;
// reducePicture() over a file's bytes (`mapped` when they are the file's own pages, which are let go as the
// reader passes them): read by `codec`, or by the platform's bitmap reader when it is null. `progress`
// returning true abandons the work. Where the program's decoder workers call the readers.
ReducedPicture reduceBytes(std::span<const std::uint8_t> bytes, bool mapped, const Codec* codec,
                           const ProgressFn& progress, QSize cell, bool wantLarge);

class FileBytes;
// Opens `path` as a reduction reads it: for its extension's codec (set in `codec`), or for the platform's
// bitmap reader (`codec` left null), which refuses a file it cannot open in its own words (in `error`).
// False when there is nothing to read.
bool openForReduction(const QString& path, ThumbnailSource source, FileBytes& file, const Codec*& codec,
                      QString& error);

// A picture scaled once, smoothly and without keeping the aspect, to the cell (RGB32).
QImage toCell(const QImage& image, QSize cell);

// reducePicture() scaled to the cell.
Thumbnail makeThumbnail(const QString& path, ThumbnailSource source, QSize cell,
                        const std::atomic<bool>* stop = nullptr);

} // namespace ip
