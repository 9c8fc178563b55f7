// Thumbnail decoding: each file read by its codec with a request for a reduction (codec.h), through a sink
// that averages its rows into the cell; no image library is called from here.
#include "reduce.h"

#include "codecs/bmp_reader.h"
#include "colorprofile.h"
#include "filebytes.h"
#include "io/boxreduce.h"
#include "io/codec.h"
#include "io/load.h"
#include "sandbox/client.h"

#include <QFileInfo>
#include <algorithm>

#include <sys/mman.h>
#include <unistd.h>

namespace ip {
namespace {

// A mapped file's pages count towards the program's memory once read, and a reader streaming through a file
// of hundreds of megabytes never needs most of them again. The reader's place in the file is taken to be
// its share of the picture's pixels: what lies more than a megabyte behind it is let go (the kernel keeps it
// cached, and a page read again is only mapped back), and the next two megabytes are mapped in one call
// rather than a page fault at a time. So each worker holds a few megabytes of its file, however large the
// file and however many workers there are. A wrong guess costs page faults, never a wrong byte.
void releaseWhileReading(ThumbnailSink& sink, std::span<const std::uint8_t> bytes, bool mapped) {
    if (!mapped) return;
    sink.everyPixels(1 << 18, [bytes](double done) {
        constexpr std::size_t kBehind = 1 << 20, kAhead = 2 << 20;
        const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
        auto* base = const_cast<std::uint8_t*>(bytes.data());
        const std::size_t size = bytes.size();
        const std::size_t at = std::min(size, std::size_t(done * double(size)));
        const std::size_t dropEnd = at > kBehind ? (at - kBehind) / page * page : 0;
        if (dropEnd > 0) ::madvise(base, dropEnd, MADV_DONTNEED);
        const std::size_t from = std::max(dropEnd, at > page ? (at - page) / page * page : 0);
        const std::size_t to = std::min(size, at + kAhead);
        if (to > from) ::madvise(base + from, to - from, MADV_POPULATE_READ);
    });
}

// A reader's own small picture (a JPEG's DCT scale, a TIFF preview) brought to `size` by averaging, on the
// calling thread: Qt's smooth scaling of a picture of a few hundred thousand pixels starts threads of its
// pool, which a decoder worker may not do. Only a picture smaller than `size` is left to Qt (too small
// for its threads).
QImage scaledDown(const QImage& picture, QSize size) {
    if (picture.width() < size.width() || picture.height() < size.height() ||
        picture.format() != QImage::Format_RGB32)
        return picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    AreaReducer reducer;
    reducer.begin(picture.width(), picture.height(), size, qRgb(0, 0, 0), false);
    for (int y = 0; y < picture.height(); ++y)
        reducer.addRow(y, picture.constScanLine(y), 4, true); // RGB32 is B, G, R, A in memory here
    return reducer.image();
}

} // namespace

QImage toCell(const QImage& image, QSize cell) {
    if (image.isNull()) return QImage();
    QImage rgb = image.format() == QImage::Format_RGB32 ? image : image.convertToFormat(QImage::Format_RGB32);
    if (rgb.size() == cell) return rgb;
    return rgb.scaled(cell, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_RGB32);
}

bool openForReduction(const QString& path, ThumbnailSource source, FileBytes& file, const Codec*& codec,
                      QString& error) {
    codec = nullptr;
    if (source == ThumbnailSource::PlatformBitmap) {
        // The same refusals, in the same words, as the platform's bitmap reader.
        if (QFileInfo(path).isFile() && file.open(path)) return true;
        error = QStringLiteral("Cannot open file %1").arg(path);
        return false;
    }
    QString unread; // a thumbnail that cannot be read is an empty cell, not a message
    codec = openByName(path, file, unread);
    return codec != nullptr;
}

ReducedPicture reducePicture(const QString& path, ThumbnailSource source, QSize cell,
                             const std::atomic<bool>* stop, bool wantLarge) {
    if (sandbox::decodesInWorkers()) return sandbox::reduce(path, source, cell, stop, wantLarge);
    ReducedPicture result;
    try {
        FileBytes file;
        const Codec* codec = nullptr;
        if (!openForReduction(path, source, file, codec, result.error)) return result;
        return reduceBytes(
            file.bytes(), file.isMapped(), codec,
            [stop](int) { return stop && stop->load(std::memory_order_relaxed); }, cell, wantLarge);
    } catch (...) {
        // Out of memory around a reader: an empty cell.
        return ReducedPicture();
    }
}

ReducedPicture reduceBytes(std::span<const std::uint8_t> bytes, bool mapped, const Codec* codec,
                           const ProgressFn& progress, QSize cell, bool wantLarge) {
    ReducedPicture result;
    try {
        if (!codec) {
            ThumbnailSink reducer(cell, wantLarge);
            releaseWhileReading(reducer, bytes, mapped);
            const Decoded decoded = bmp::decodeNative(bytes, progress, &reducer);
            if (decoded.cancelled) return result;
            if (!decoded.error.isEmpty() || !reducer.began()) {
                result.error = QStringLiteral("Bitmap image is not valid");
                result.refused = true;
                return result;
            }
            result.fileWidth = reducer.pictureSize().width();
            result.fileHeight = reducer.pictureSize().height();
            result.image = reducer.cellImage();
            result.large = reducer.largeImage();
            result.complete = true;
            return result;
        }
        // The codec serves the reduction as its format allows: a JPEG or a TIFF preview as a small picture
        // of its own, every other picture as rows averaged into the cell as they are decoded.
        ThumbnailSink reducer(cell, wantLarge, !codec->sparseRows);
        releaseWhileReading(reducer, bytes, mapped);
        DecodeOptions options;
        options.progress = progress;
        options.rows = &reducer;
        options.reduceFor = cell;
        const Decoded decoded = codec->decode(bytes, options);
        result.fileWidth = decoded.fileWidth;
        result.fileHeight = decoded.fileHeight;
        if (!decoded.image.isNull()) {
            result.image = decoded.image;
            if (wantLarge)
                result.large =
                    scaledDown(decoded.image,
                               fitWithin(QSize(decoded.fileWidth, decoded.fileHeight), kLargeThumbnailSide));
        } else if (reducer.began() && (decoded.error.isEmpty() || reducer.tookAny())) {
            result.image = reducer.cellImage();
            result.large = reducer.largeImage();
        }
        if (!decoded.iccProfile.isEmpty()) {
            // Cells and cache entries hold sRGB, which every reader of the shared cache assumes: a tagged
            // picture is converted here, where it is small.
            for (QImage* reduced : {&result.image, &result.large}) {
                setIccProfile(*reduced, decoded.iccProfile);
                *reduced = convertedToSrgb(*reduced);
            }
        }
        result.complete = decoded.error.isEmpty() && !decoded.cancelled;
        result.refused = result.image.isNull() && !decoded.cancelled;
    } catch (...) {
        // Out of memory around a reader: an empty cell.
        result = ReducedPicture();
    }
    return result;
}

Thumbnail makeThumbnail(const QString& path, ThumbnailSource source, QSize cell,
                        const std::atomic<bool>* stop) {
    const ReducedPicture reduced = reducePicture(path, source, cell, stop);
    Thumbnail result;
    result.error = reduced.error;
    result.fileWidth = reduced.fileWidth;
    result.fileHeight = reduced.fileHeight;
    result.image = toCell(reduced.image, cell);
    return result;
}

} // namespace ip
