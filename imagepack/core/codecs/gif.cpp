// GIF reader and writer over giflib 5.2.
//
// Reading takes the first image of the file only: records are read up to the first image descriptor and
// its rows decoded one by one, so progress is per row and a huge animation costs no more than its first
// frame. The picture is the logical screen: white where the frame does not cover it and where the frame
// is transparent (the picture has no alpha).
#include "../colorprofile.h"
#include "../io/picturesink.h"
#include "../quantize.h"
#include "registry.h"

#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

namespace ip {
namespace {

// Pictures up to this size are made before decoding; larger ones only once data for them shows up.
constexpr std::int64_t kEagerPixels = std::int64_t(1) << 24;

const QString kCancelled = cancelledMessage();

QString gifError(int code) {
    const char* text = GifErrorString(code);
    return QStringLiteral("GIF: %1").arg(text ? QString::fromLatin1(text)
                                              : QStringLiteral("error %1").arg(code));
}

struct MemoryReader {
    std::span<const std::uint8_t> data;
    std::size_t pos = 0;
};

int readFromMemory(GifFileType* gif, GifByteType* buffer, int length) {
    auto* in = static_cast<MemoryReader*>(gif->UserData);
    const std::size_t n = std::min<std::size_t>(std::size_t(std::max(length, 0)), in->data.size() - in->pos);
    std::memcpy(buffer, in->data.data() + in->pos, n);
    in->pos += n;
    return int(n);
}

struct CloseReader {
    void operator()(GifFileType* gif) const {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};
using ReaderPtr = std::unique_ptr<GifFileType, CloseReader>;

// Order of rows in an interlaced image: every 8th from 0, every 8th from 4, every 4th from 2, every 2nd
// from 1.
std::vector<int> rowOrder(int height, bool interlaced) {
    std::vector<int> order;
    order.reserve(std::size_t(height));
    if (!interlaced) {
        for (int y = 0; y < height; ++y)
            order.push_back(y);
        return order;
    }
    static constexpr int kStart[] = {0, 4, 2, 1};
    static constexpr int kStep[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
        for (int y = kStart[pass]; y < height; y += kStep[pass])
            order.push_back(y);
    return order;
}

// The colour of every possible pixel value. Values beyond the file's colour map (the map is shorter than
// the code size allows) show black, as most readers do; a file with no colour map at all gets a grey ramp.
std::array<QRgb, 256> colorLookup(const ColorMapObject* map, int transparent) {
    std::array<QRgb, 256> lut;
    if (!map || !map->Colors || map->ColorCount <= 0) {
        for (int i = 0; i < 256; ++i)
            lut[std::size_t(i)] = qRgb(i, i, i);
    } else {
        lut.fill(qRgb(0, 0, 0));
        const int n = std::min(map->ColorCount, 256);
        for (int i = 0; i < n; ++i)
            lut[std::size_t(i)] = qRgb(map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue);
    }
    if (transparent >= 0 && transparent < 256) lut[std::size_t(transparent)] = qRgb(255, 255, 255);
    return lut;
}

Decoded decodeInto(std::span<const std::uint8_t> data, const DecodeOptions& options, RowSink& sink) {
    Decoded result;
    MemoryReader reader{data, 0};
    int openError = 0;
    ReaderPtr gif(DGifOpen(&reader, readFromMemory, &openError));
    if (!gif) {
        result.error = gifError(openError);
        return result;
    }
    result.fileWidth = gif->SWidth;
    result.fileHeight = gif->SHeight;

    // Records up to the first image; extensions before it may carry its graphics control block.
    int transparent = -1;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) {
            result.error = gifError(gif->Error);
            return result;
        }
        if (type == TERMINATE_RECORD_TYPE) {
            result.error = QStringLiteral("GIF: the file holds no image");
            return result;
        }
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) {
                result.error = gifError(gif->Error);
                return result;
            }
            if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
                GraphicsControlBlock gcb;
                if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK)
                    transparent = gcb.TransparentColor; // NO_TRANSPARENT_COLOR is -1
            }
            while (block) {
                if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) {
                    result.error = gifError(gif->Error);
                    return result;
                }
            }
            continue;
        }
        if (type == IMAGE_DESC_RECORD_TYPE) break;
        // giflib reports any other introducer byte as an error itself; this is a guard for the future.
        result.error = QStringLiteral("GIF: unexpected record");
        return result;
    }
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) {
        result.error = gifError(gif->Error);
        return result;
    }
    const GifImageDesc frame = gif->Image;

    // A frame is decoded row by row whatever part of it shows, so its own size is bounded like a
    // picture's: a 65535 x 65535 frame in a 10 x 10 screen is refused here, before any buffer exists.
    if (QString e = checkDimensions(frame.Width, frame.Height); !e.isEmpty()) {
        result.error = QStringLiteral("GIF frame: %1").arg(e);
        return result;
    }
    // A screen of 0 x 0 (seen in the wild) takes the frame's extent instead.
    std::int64_t canvasW = gif->SWidth, canvasH = gif->SHeight;
    if (canvasW <= 0 || canvasH <= 0) {
        canvasW = std::int64_t(frame.Left) + frame.Width;
        canvasH = std::int64_t(frame.Top) + frame.Height;
    }
    if (QString e = checkDimensions(canvasW, canvasH); !e.isEmpty()) {
        result.error = QStringLiteral("GIF: %1").arg(e);
        return result;
    }
    // A screen of tens of megapixels whose first frame covers a sliver of it is how a 100-byte file asks
    // for a gigabyte of white; real files of that size open with a frame covering most of the screen.
    const std::int64_t coverW =
        std::max<std::int64_t>(0, std::min<std::int64_t>(canvasW, frame.Left + frame.Width) - frame.Left);
    const std::int64_t coverH =
        std::max<std::int64_t>(0, std::min<std::int64_t>(canvasH, frame.Top + frame.Height) - frame.Top);
    if (canvasW * canvasH > kEagerPixels && coverW * coverH * 16 < canvasW * canvasH) {
        result.error =
            QStringLiteral("GIF: a %1 x %2 screen for a %3 x %4 image is refused as a decompression bomb")
                .arg(canvasW)
                .arg(canvasH)
                .arg(frame.Width)
                .arg(frame.Height);
        return result;
    }
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    if (canvasW * canvasH > kFuzzMaxPixels || std::int64_t(frame.Width) * frame.Height > kFuzzMaxPixels) {
        result.error = QStringLiteral("GIF: too large for the fuzzing build");
        return result;
    }
#endif
    if (result.fileWidth <= 0 || result.fileHeight <= 0) {
        result.fileWidth = int(canvasW);
        result.fileHeight = int(canvasH);
    }

    const ColorMapObject* map = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
    const std::array<QRgb, 256> lut = colorLookup(map, transparent);
    const std::vector<int> order = rowOrder(frame.Height, frame.Interlace);
    std::vector<GifPixelType> line(std::size_t(frame.Width));
    // The frame is clipped to the screen.
    const int x0 = frame.Left,
              x1 = int(std::min<std::int64_t>(canvasW, std::int64_t(frame.Left) + frame.Width));
    // Small pictures are begun before decoding, so that even a file that fails in its first row shows
    // its size in white. Large ones are begun once a first row has decoded: a few bytes that claim 10^8
    // pixels and hold no image data cost a message, not half a gigabyte.
    constexpr QRgb white = qRgb(255, 255, 255);
    bool began = false;
    auto begin = [&] { return began = sink.begin(int(canvasW), int(canvasH), white, result.error); };
    if (std::int64_t(canvasW) * canvasH <= kEagerPixels && !begin()) return result;
    RowProgress progress(options.progress, frame.Height);
    for (int i = 0; i < frame.Height; ++i) {
        if (DGifGetLine(gif.get(), line.data(), frame.Width) == GIF_ERROR) {
            result.error = gifError(gif->Error);
            break;
        }
        if (!began && !begin()) return result;
        const std::int64_t y = std::int64_t(frame.Top) + order[std::size_t(i)];
        if (y < canvasH && x0 < x1) {
            // The columns the frame leaves uncovered are white.
            QRgb* dst = sink.rowBuffer(int(y));
            std::fill(dst, dst + x0, white);
            for (int x = x0; x < x1; ++x)
                dst[x] = lut[line[std::size_t(x - x0)]];
            std::fill(dst + x1, dst + canvasW, white);
            sink.row(int(y), dst);
        }
        // Non-interlaced rows below the screen can never show: stop decoding there.
        if (!frame.Interlace && y >= canvasH) break;
        if (progress.step(i + 1)) {
            result.cancelled = true;
            result.error = kCancelled;
            break;
        }
    }
    return result;
}

Decoded decode(std::span<const std::uint8_t> data, const DecodeOptions& options) {
    return readThrough(options.rows, [&](RowSink& sink) { return decodeInto(data, options, sink); });
}

// ---- writing

int writeToDevice(GifFileType* gif, const GifByteType* buffer, int length) {
    auto* out = static_cast<QIODevice*>(gif->UserData);
    const qint64 n = out->write(reinterpret_cast<const char*>(buffer), length);
    return n < 0 ? 0 : int(n);
}

// giflib says only "Write failed (disk full?)"; the device knows the system's reason.
QString writeError(int code, const QIODevice& out) {
    return code == E_GIF_ERR_WRITE_FAILED ? out.errorString() : gifError(code);
}

struct FreeMap {
    void operator()(ColorMapObject* map) const { GifFreeMapObject(map); }
};

QString encode(const QImage& tagged, QIODevice& out, const EncodeOptions& options) {
    // GIF has no place for a profile that readers honour (the ICCRGBG1 application extension is all but
    // unknown): the numbers are converted to sRGB, which readers assume, before the palette is made.
    const QImage image = convertedToSrgb(tagged);
    if (image.isNull()) return QStringLiteral("No image to save");
    if (image.width() > 65535 || image.height() > 65535)
        return QStringLiteral("GIF: a picture larger than 65535 x 65535 cannot be written");

    // GIF holds at most 8 bits; 1 bit only when the picture is monochrome already or asked for.
    const int bits = options.bits >= 8 ? 8 : (options.bits >= 4 ? 4 : 1);
    const int maxColors = 1 << bits;
    QImage indexed;
    bool quantized = false;
    if (image.format() == QImage::Format_Indexed8 && image.colorCount() <= maxColors &&
        image.colorCount() > 0) {
        indexed = image;
    } else if (image.format() == QImage::Format_Mono || image.format() == QImage::Format_MonoLSB) {
        indexed = image.convertToFormat(QImage::Format_Indexed8);
    } else {
        // The quantizer's share of the work is the first half of the progress range.
        quantized = true;
        indexed = quantize(image, maxColors, options.dither,
                           [&](int p) { return options.progress ? options.progress(p / 2) : false; });
    }
    if (indexed.isNull()) return kCancelled;

    // giflib wants a power-of-two colour map of at least two entries.
    const QList<QRgb> table = indexed.colorTable();
    const int mapSize = std::max(2, 1 << GifBitSize(std::max<int>(1, int(table.size()))));
    std::unique_ptr<ColorMapObject, FreeMap> map(GifMakeMapObject(mapSize, nullptr));
    if (!map) return QStringLiteral("GIF: out of memory");
    for (int i = 0; i < mapSize; ++i) {
        const QRgb c = i < table.size() ? table[i] : qRgb(0, 0, 0);
        map->Colors[i] = {GifByteType(qRed(c)), GifByteType(qGreen(c)), GifByteType(qBlue(c))};
    }

    int error = 0;
    GifFileType* gif = EGifOpen(&out, writeToDevice, &error);
    if (!gif) return writeError(error, out);
    EGifSetGifVersion(gif, true);
    QString message;
    if (EGifPutScreenDesc(gif, indexed.width(), indexed.height(), map->BitsPerPixel, 0, map.get()) ==
            GIF_ERROR ||
        EGifPutImageDesc(gif, 0, 0, indexed.width(), indexed.height(), false, nullptr) == GIF_ERROR) {
        message = writeError(gif->Error, out);
    } else {
        const int from = quantized ? 50 : 0;
        RowProgress progress(options.progress, indexed.height(), from, 100);
        std::vector<GifPixelType> line(std::size_t(indexed.width()));
        for (int y = 0; y < indexed.height(); ++y) {
            // giflib takes a non-const row; copy so the picture's shared data is never detached.
            std::memcpy(line.data(), indexed.constScanLine(y), line.size());
            if (EGifPutLine(gif, line.data(), indexed.width()) == GIF_ERROR) {
                message = writeError(gif->Error, out);
                break;
            }
            if (progress.step(y + 1)) {
                message = kCancelled;
                break;
            }
        }
    }
    if (EGifCloseFile(gif, &error) == GIF_ERROR && message.isEmpty()) message = writeError(error, out);
    return message;
}

} // namespace
// GIF holds palettes of at most 256 colours.
const Codec kGifCodec{".GIF", "GIF", "Graphics Interchange Format", decode, encode, false, 1, 8};
} // namespace ip
