// TIFF reader and writer over libtiff 4.5.
//
// Reading goes through libtiff's RGBA interface, which knows every photometric interpretation, bit depth,
// planar layout and compression the installed library decodes (palette, grey either way round, RGB,
// separate planes, CMYK, YCbCr, JPEG, ...), a band of rows at a time straight into the picture's rows;
// common 8-bit layouts and the wide samples it refuses have readers of their own below.
// libtiff's messages are captured per file and become the reader's message; nothing goes to stderr.
#include "../colorprofile.h"
#include "../io/boxreduce.h"
#include "../io/picturesink.h"
#include "../quantize.h"
#include "registry.h"

#include <tiffio.h>

#include <QBuffer>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

namespace ip {
namespace {

const QString kCancelled = cancelledMessage();

constexpr std::uint64_t kMaxStripBytes = kMaxTiffSingleAlloc;

// ---- libtiff messages

QString formatMessage(const char* module, const char* fmt, va_list ap) {
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    QString message = QString::fromLocal8Bit(text);
    // "memory" is the name this reader gives libtiff for the buffer: no news to the user.
    if (module && *module && std::strcmp(module, "memory") != 0)
        message = QStringLiteral("%1: %2").arg(QString::fromLocal8Bit(module), message);
    return message;
}

// Messages of the file being read or written land here; the first error is the one worth showing
// (later ones are usually consequences of it).
struct Messages {
    QString firstError;
};

int onError(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    auto* messages = static_cast<Messages*>(user);
    if (messages && messages->firstError.isEmpty()) messages->firstError = formatMessage(module, fmt, ap);
    return 1; // handled: libtiff must not call the process-wide handler
}

int onWarning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

// Some messages are raised before or outside a TIFF handle and go to the process-wide handlers, which
// print to stderr by default. Those are caught here for the current thread.
thread_local Messages* tlsMessages = nullptr;

void globalError(const char* module, const char* fmt, va_list ap) {
    if (tlsMessages && tlsMessages->firstError.isEmpty())
        tlsMessages->firstError = formatMessage(module, fmt, ap);
}
void globalWarning(const char*, const char*, va_list) {}

// Options for one TIFFClientOpenExt: message capture and an allocation cap.
class OpenOptions {
public:
    explicit OpenOptions(Messages& messages) : opts_(TIFFOpenOptionsAlloc()) {
        static std::once_flag once;
        std::call_once(once, [] {
            TIFFSetErrorHandler(globalError);
            TIFFSetWarningHandler(globalWarning);
        });
        tlsMessages = &messages;
        TIFFOpenOptionsSetErrorHandlerExtR(opts_, onError, &messages);
        TIFFOpenOptionsSetWarningHandlerExtR(opts_, onWarning, nullptr);
        TIFFOpenOptionsSetMaxSingleMemAlloc(opts_, tmsize_t(kMaxStripBytes));
    }
    ~OpenOptions() {
        tlsMessages = nullptr;
        TIFFOpenOptionsFree(opts_);
    }
    OpenOptions(const OpenOptions&) = delete;
    OpenOptions& operator=(const OpenOptions&) = delete;
    TIFFOpenOptions* get() const { return opts_; }

private:
    TIFFOpenOptions* opts_;
};

struct CloseTiff {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffPtr = std::unique_ptr<TIFF, CloseTiff>;

// ---- reading from memory

struct MemoryIn {
    std::span<const std::uint8_t> data;
    std::uint64_t pos = 0;
};

tmsize_t memRead(thandle_t h, void* buf, tmsize_t size) {
    auto* in = static_cast<MemoryIn*>(h);
    if (size <= 0 || in->pos >= in->data.size()) return 0;
    const std::uint64_t n = std::min<std::uint64_t>(std::uint64_t(size), in->data.size() - in->pos);
    std::memcpy(buf, in->data.data() + in->pos, n);
    in->pos += n;
    return tmsize_t(n);
}
tmsize_t memNoWrite(thandle_t, void*, tmsize_t) {
    return 0;
}
toff_t memInSeek(thandle_t h, toff_t off, int whence) {
    auto* in = static_cast<MemoryIn*>(h);
    std::uint64_t base = whence == SEEK_CUR ? in->pos : whence == SEEK_END ? in->data.size() : 0;
    in->pos = base + off; // reads past the end return 0 bytes
    return in->pos;
}
int memClose(thandle_t) {
    return 0;
}
toff_t memInSize(thandle_t h) {
    return static_cast<MemoryIn*>(h)->data.size();
}
// Mapping hands libtiff the buffer itself, so uncompressed strips are read without a copy.
int memMap(thandle_t h, void** base, toff_t* size) {
    auto* in = static_cast<MemoryIn*>(h);
    *base = const_cast<std::uint8_t*>(in->data.data());
    *size = in->data.size();
    return 1;
}
void memUnmap(thandle_t, void*, toff_t) {}

// ---- pixel packing

std::uint32_t byteSwap(std::uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xff00u) | ((v << 8) & 0xff0000u) | (v << 24);
}

// The low three bytes of `t` (R, G, B in memory order on a little-endian machine) as an opaque QRgb.
std::uint32_t opaque(std::uint32_t t) {
    return 0xff000000u | byteSwap(t) >> 8;
}

// These two loops run over every pixel of every load and save; byte-at-a-time access made them the
// larger part of the codec's own time. On little-endian machines four pixels are three 32-bit words.
void unpackRgb(const std::uint8_t* in, QRgb* out, std::uint32_t w) {
    std::uint32_t x = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; x + 4 <= w; x += 4, in += 12) {
            std::uint32_t words[3];
            std::memcpy(words, in, 12);
            out[x] = opaque(words[0]);
            out[x + 1] = opaque(words[0] >> 24 | words[1] << 8);
            out[x + 2] = opaque(words[1] >> 16 | words[2] << 16);
            out[x + 3] = opaque(words[2] >> 8);
        }
    }
    for (; x < w; ++x, in += 3)
        out[x] = qRgb(in[0], in[1], in[2]);
}

void packRgb(const QRgb* px, std::uint8_t* out, std::uint32_t w) {
    std::uint32_t x = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; x + 4 <= w; x += 4, out += 12) {
            // byteSwap(0xAARRGGBB) >> 8 holds R, G, B in memory order in its low three bytes.
            const std::uint32_t a = byteSwap(px[x]) >> 8, b = byteSwap(px[x + 1]) >> 8,
                                c = byteSwap(px[x + 2]) >> 8, d = byteSwap(px[x + 3]) >> 8;
            const std::uint32_t words[3] = {a | b << 24, b >> 8 | c << 16, c >> 16 | d << 8};
            std::memcpy(out, words, 12);
        }
    }
    for (; x < w; ++x, out += 3) {
        out[0] = std::uint8_t(qRed(px[x]));
        out[1] = std::uint8_t(qGreen(px[x]));
        out[2] = std::uint8_t(qBlue(px[x]));
    }
}

// ---- reading

// Layouts that are read strip by strip straight into the picture. They make up most files met in
// practice; libtiff's RGBA interface would decode them into a raster of ABGR with premultiplied alpha
// that then has to be turned into the picture's pixels, a second pass over every pixel.
enum class Direct { None, Rgb, Grey, GreyInverted };

Direct directLayout(TIFF* tif) {
    if (TIFFIsTiled(tif)) return Direct::None;
    std::uint16_t bits = 1, samples = 1, planar = PLANARCONFIG_CONTIG, photometric = 0,
                  compression = COMPRESSION_NONE, orientation = ORIENTATION_TOPLEFT,
                  format = SAMPLEFORMAT_UINT, extraCount = 0;
    std::uint16_t* extra = nullptr;
    // Without a photometric tag the RGBA interface guesses one; leave that guess to it.
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) return Direct::None;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
    if (bits != 8 || format != SAMPLEFORMAT_UINT || orientation != ORIENTATION_TOPLEFT || extraCount != 0)
        return Direct::None;
    // Compressions whose decoded strip is plain samples (JPEG strips may be YCbCr or subsampled).
    if (compression != COMPRESSION_NONE && compression != COMPRESSION_LZW &&
        compression != COMPRESSION_ADOBE_DEFLATE && compression != COMPRESSION_DEFLATE &&
        compression != COMPRESSION_PACKBITS)
        return Direct::None;
    if (photometric == PHOTOMETRIC_RGB && samples == 3 && planar == PLANARCONFIG_CONTIG) return Direct::Rgb;
    if (photometric == PHOTOMETRIC_MINISBLACK && samples == 1) return Direct::Grey;
    if (photometric == PHOTOMETRIC_MINISWHITE && samples == 1) return Direct::GreyInverted;
    return Direct::None;
}

// The loop shared by the strip readers below: `read` decodes strip `index` of `rows` rows into the
// reader's buffers, `convert` turns row `r` of that strip into picture pixels. Returns the error message,
// empty on success. The sink is begun only once the first strip has decoded, so a header claiming a huge
// picture over a few bytes of data costs a message rather than the picture's memory. Rows a fault or a
// cancel leaves unread are white (never handed over).
QString eachStrip(std::uint32_t width, std::uint32_t height, std::uint32_t rowsPerStrip,
                  const DecodeOptions& options, Decoded& result, RowSink& sink,
                  const std::function<bool(std::uint32_t index, std::uint32_t rows)>& read,
                  const std::function<void(std::uint32_t r, QRgb* out)>& convert) {
    RowProgress progress(options.progress, height);
    for (std::uint32_t y = 0, index = 0; y < height; y += rowsPerStrip, ++index) {
        const std::uint32_t rows = std::min(rowsPerStrip, height - y);
        const bool ok = read(index, rows);
        if (y == 0) {
            if (!ok) return QStringLiteral("cannot decode rows 0 to %1").arg(rows - 1);
            QString error;
            if (!sink.begin(int(width), int(height), qRgb(255, 255, 255), error)) return error;
        }
        if (!ok) return QStringLiteral("cannot decode rows %1 to %2").arg(y).arg(y + rows - 1);
        for (std::uint32_t r = 0; r < rows; ++r) {
            QRgb* out = sink.rowBuffer(int(y + r));
            convert(r, out);
            sink.row(int(y + r), out);
        }
        if (progress.step(y + rows)) {
            result.cancelled = true;
            return kCancelled;
        }
    }
    return {};
}

std::uint32_t rowsPerStrip(TIFF* tif, std::uint32_t height) {
    std::uint32_t rows = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows);
    return std::clamp<std::uint32_t>(rows, 1, height);
}

// Reads a directLayout() file; returns the error message, empty on success.
QString readStrips(TIFF* tif, Direct layout, std::uint32_t width, std::uint32_t height,
                   const DecodeOptions& options, Decoded& result, RowSink& sink) {
    const std::uint32_t rows = rowsPerStrip(tif, height);
    const std::uint64_t lineBytes = TIFFScanlineSize64(tif);
    const std::uint64_t stripBytes = lineBytes * rows; // at most kMaxStripBytes: checked by the caller
    if (lineBytes < std::uint64_t(width) * (layout == Direct::Rgb ? 3 : 1))
        return QStringLiteral("inconsistent row size");
    std::unique_ptr<std::uint8_t[]> strip(new (std::nothrow) std::uint8_t[std::size_t(stripBytes)]);
    if (!strip) return QStringLiteral("not enough memory for a strip");
    const std::uint32_t flip = layout == Direct::GreyInverted ? 0xff : 0;
    return eachStrip(
        width, height, rows, options, result, sink,
        [&](std::uint32_t index, std::uint32_t n) {
            const tmsize_t want = tmsize_t(lineBytes * n);
            return TIFFReadEncodedStrip(tif, index, strip.get(), want) == want;
        },
        [&](std::uint32_t r, QRgb* out) {
            const std::uint8_t* in = strip.get() + std::size_t(r * lineBytes);
            if (layout == Direct::Rgb) {
                unpackRgb(in, out, width);
                return;
            }
            for (std::uint32_t x = 0; x < width; ++x)
                out[x] = 0xff000000u | (in[x] ^ flip) * 0x010101u;
        });
}

// ---- samples wider than libtiff's RGBA interface takes

// 32-bit samples (integer or floating point) and 16-bit CMYK, which scanners and scientific software
// write and the RGBA interface refuses. Strips only, either planar layout; every sample is brought down to
// 8 bits and any alpha laid over white, as the other paths do.
struct Wide {
    bool ok = false;
    std::uint16_t bits = 0, samples = 0, colours = 0, planar = PLANARCONFIG_CONTIG, photometric = 0;
    bool floating = false;
    bool alpha = false, associated = false;
};

Wide wideLayout(TIFF* tif) {
    Wide w;
    if (TIFFIsTiled(tif)) return w;
    std::uint16_t format = SAMPLEFORMAT_UINT, extraCount = 0;
    std::uint16_t* extra = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &w.photometric)) return w;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &w.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &w.samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &w.planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
    switch (w.photometric) {
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE:
        w.colours = 1;
        break;
    case PHOTOMETRIC_RGB:
        w.colours = 3;
        break;
    case PHOTOMETRIC_SEPARATED: {
        std::uint16_t inkSet = INKSET_CMYK;
        TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkSet);
        if (inkSet != INKSET_CMYK) return w;
        w.colours = 4;
        break;
    }
    default:
        return w;
    }
    if (w.samples < w.colours || w.samples > 8) return w;
    w.floating = format == SAMPLEFORMAT_IEEEFP;
    if (w.floating ? w.bits != 32 : (format != SAMPLEFORMAT_UINT || (w.bits != 16 && w.bits != 32))) return w;
    if (extraCount > 0 && extra && w.samples > w.colours) {
        w.alpha = extra[0] == EXTRASAMPLE_ASSOCALPHA || extra[0] == EXTRASAMPLE_UNASSALPHA;
        w.associated = extra[0] == EXTRASAMPLE_ASSOCALPHA;
    }
    w.ok = true;
    return w;
}

// Sample `i` of a row, brought to 0..255. Floating-point samples are taken as 0..1 (what image software
// writes); NaN is black.
inline int wideSample(const std::uint8_t* row, std::size_t i, const Wide& w) {
    if (w.bits == 16) {
        std::uint16_t v;
        std::memcpy(&v, row + i * 2, 2);
        return v >> 8;
    }
    if (w.floating) {
        float f;
        std::memcpy(&f, row + i * 4, 4);
        if (!(f > 0.0f)) return 0;
        return f >= 1.0f ? 255 : int(f * 255.0f + 0.5f);
    }
    std::uint32_t v;
    std::memcpy(&v, row + i * 4, 4);
    return int(v >> 24);
}

QString readWide(TIFF* tif, const Wide& w, std::uint32_t width, std::uint32_t height,
                 const DecodeOptions& options, Decoded& result, RowSink& sink) {
    const std::uint32_t rows = rowsPerStrip(tif, height);
    const bool separate = w.planar == PLANARCONFIG_SEPARATE;
    const std::uint32_t planes = separate ? w.samples : 1;
    const std::uint32_t perPixel = separate ? 1 : w.samples; // samples per pixel within one plane
    const std::uint64_t lineBytes = std::uint64_t(width) * perPixel * (w.bits / 8);
    if (TIFFScanlineSize64(tif) < lineBytes) return QStringLiteral("inconsistent row size");
    const std::uint64_t stripsPerPlane = (std::uint64_t(height) + rows - 1) / rows;
    if (TIFFNumberOfStrips(tif) < stripsPerPlane * planes) return QStringLiteral("strips are missing");
    const std::uint64_t planeStripBytes = lineBytes * rows; // within kMaxStripBytes per plane
    if (planeStripBytes * planes > kMaxStripBytes * 4) return QStringLiteral("strips too large");
    std::vector<std::unique_ptr<std::uint8_t[]>> strips(planes);
    for (auto& strip : strips) {
        strip.reset(new (std::nothrow) std::uint8_t[std::size_t(planeStripBytes)]);
        if (!strip) return QStringLiteral("not enough memory for a strip");
    }
    return eachStrip(
        width, height, rows, options, result, sink,
        [&](std::uint32_t index, std::uint32_t n) {
            const tmsize_t want = tmsize_t(lineBytes * n);
            for (std::uint32_t p = 0; p < planes; ++p)
                if (TIFFReadEncodedStrip(tif, tstrile_t(p * stripsPerPlane + index), strips[p].get(), want) !=
                    want)
                    return false;
            return true;
        },
        [&](std::uint32_t r, QRgb* out) {
            const std::size_t offset = std::size_t(r * lineBytes);
            int value[8] = {};
            for (std::uint32_t x = 0; x < width; ++x) {
                for (std::uint32_t c = 0; c < w.samples; ++c)
                    value[c] = separate
                                   ? wideSample(strips[c].get() + offset, x, w)
                                   : wideSample(strips[0].get() + offset, std::size_t(x) * w.samples + c, w);
                int red, green, blue;
                if (w.colours == 1) {
                    red = green = blue = w.photometric == PHOTOMETRIC_MINISWHITE ? 255 - value[0] : value[0];
                } else if (w.colours == 3) {
                    red = value[0], green = value[1], blue = value[2];
                } else { // CMYK, as libtiff's RGBA interface turns it into RGB
                    const int k = 255 - value[3];
                    red = (255 - value[0]) * k / 255, green = (255 - value[1]) * k / 255,
                    blue = (255 - value[2]) * k / 255;
                }
                if (w.alpha) {
                    const int a = value[w.colours];
                    auto over = [&](int v) {
                        return w.associated ? std::min(255, v + 255 - a)
                                            : (v * a + 255 * (255 - a) + 127) / 255;
                    };
                    red = over(red), green = over(green), blue = over(blue);
                }
                out[x] = qRgb(red, green, blue);
            }
        });
}

struct EndRgba {
    void operator()(TIFFRGBAImage* img) const { TIFFRGBAImageEnd(img); }
};

Decoded readPage(std::span<const std::uint8_t> data, const DecodeOptions& options, RowSink& sink) {
    Decoded result;
    Messages messages;
    OpenOptions opts(messages);
    MemoryIn in{data, 0};
    TiffPtr tif(TIFFClientOpenExt("memory", "r", &in, memRead, memNoWrite, memInSeek, memClose, memInSize,
                                  memMap, memUnmap, opts.get()));
    auto fail = [&](const QString& fallback) {
        result.error =
            QStringLiteral("TIFF: %1").arg(messages.firstError.isEmpty() ? fallback : messages.firstError);
        return result;
    };
    if (!tif) return fail(QStringLiteral("not a TIFF file"));

    // Pages count from 1; 0 and negative numbers are taken as the first page rather than refused,
    // since a caller that leaves the setting at 0 means "the picture", not "no picture".
    const int page = std::max(1, options.tiffPage);
    if (page > 1 && !TIFFSetDirectory(tif.get(), tdir_t(page - 1))) {
        messages.firstError.clear();
        return fail(QStringLiteral("page %1 does not exist; the file has %2")
                        .arg(page)
                        .arg(TIFFNumberOfDirectories(tif.get())));
    }

    std::uint32_t width = 0, height = 0;
    TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
    result.fileWidth = int(std::min<std::uint32_t>(width, 0x7fffffff));
    result.fileHeight = int(std::min<std::uint32_t>(height, 0x7fffffff));
    if (QString e = checkDimensions(width, height); !e.isEmpty()) return fail(e);
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    if (std::int64_t(width) * height > kFuzzMaxPixels)
        return fail(QStringLiteral("too large for the fuzzing build"));
#endif

    // The band of rows decoded per call: one strip or one row of tiles, at least 16 rows so that files
    // with a row per strip do not pay the per-call set-up on every row.
    std::uint32_t band = 0;
    const bool tiled = TIFFIsTiled(tif.get());
    const std::uint64_t stripBytes = tiled ? TIFFTileSize64(tif.get()) : TIFFStripSize64(tif.get());
    if (stripBytes > kMaxStripBytes)
        return fail(QStringLiteral("a %1 of %2 MiB is more than this reader accepts")
                        .arg(tiled ? QStringLiteral("tile") : QStringLiteral("strip"))
                        .arg(stripBytes >> 20));
    if (tiled)
        TIFFGetField(tif.get(), TIFFTAG_TILELENGTH, &band);
    else
        TIFFGetFieldDefaulted(tif.get(), TIFFTAG_ROWSPERSTRIP, &band);
    band = std::clamp<std::uint32_t>(band, 1, height);
    if (band < 16) band = std::min(height, band * ((16 + band - 1) / band));

    // A header with no image data behind it is refused before the picture is made, so a few hundred
    // bytes claiming 10^8 pixels cost a message rather than a gigabyte.
    if (TIFFGetStrileByteCount(tif.get(), 0) == 0 || TIFFGetStrileOffset(tif.get(), 0) >= data.size())
        return fail(QStringLiteral("the image data is missing"));

    // The readers of their own return an error message, empty on success; a cancel is no failure.
    auto finish = [&](const QString& e) {
        if (e.isEmpty()) return result;
        if (!result.cancelled) return fail(e);
        result.error = e;
        return result;
    };
    if (const Direct layout = directLayout(tif.get()); layout != Direct::None)
        return finish(readStrips(tif.get(), layout, width, height, options, result, sink));
    // libtiff's RGBA interface refuses 32-bit samples and 16-bit CMYK (the latter only once it begins).
    if (const Wide wide = wideLayout(tif.get());
        wide.ok && (wide.bits == 32 || wide.photometric == PHOTOMETRIC_SEPARATED))
        return finish(readWide(tif.get(), wide, width, height, options, result, sink));

    char emsg[1024] = {};
    if (!TIFFRGBAImageOK(tif.get(), emsg)) return fail(QString::fromLatin1(emsg));
    TIFFRGBAImage img;
    std::memset(&img, 0, sizeof img);
    if (!TIFFRGBAImageBegin(&img, tif.get(), 1, emsg)) return fail(QString::fromLatin1(emsg));
    std::unique_ptr<TIFFRGBAImage, EndRgba> end(&img);
    img.req_orientation = ORIENTATION_TOPLEFT;
    // Bands are read in file order; in a bottom-up file libtiff turns each band over, and the band's place
    // in the picture counts from the bottom.
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_ORIENTATION, &orientation);
    const bool bottomUp = orientation == ORIENTATION_BOTLEFT || orientation == ORIENTATION_BOTRIGHT ||
                          orientation == ORIENTATION_LEFTBOT || orientation == ORIENTATION_RIGHTBOT;

    // A large picture is made only once its first band has decoded into a small buffer: libtiff cuts a
    // single uncompressed strip into small ones, so a header claiming 10^8 pixels over a few bytes of
    // data fails here, before the picture exists. (A band too large for the buffer skips this check.)
    // A sink with a band buffer of its own may ask for narrower bands.
    band = std::uint32_t(std::clamp(sink.bandRows(int(width), int(band)), 1, int(band)));
    std::vector<std::uint32_t> firstBand;
    const std::uint32_t firstRows = std::min(band, height);
    if (std::uint64_t(width) * height > (std::uint64_t(1) << 24) &&
        std::uint64_t(width) * firstRows <= (std::uint64_t(1) << 24)) {
        firstBand.resize(std::size_t(width) * firstRows);
        img.row_offset = 0;
        img.col_offset = 0;
        if (!TIFFRGBAImageGet(&img, firstBand.data(), width, firstRows))
            return fail(QStringLiteral("cannot decode rows 0 to %1").arg(firstRows - 1));
    }

    if (!sink.begin(int(width), int(height), qRgb(255, 255, 255), result.error)) return fail(result.error);

    RowProgress progress(options.progress, height);
    for (std::uint32_t y = 0; y < height; y += band) {
        const std::uint32_t rows = std::min(band, height - y);
        const std::uint32_t top = bottomUp ? height - y - rows : y;
        // What libtiff leaves unwritten in a band (a failed band's rest) is white.
        std::uint32_t* raster = sink.rowBuffer(int(top), int(rows));
        std::fill_n(raster, std::size_t(rows) * width, qRgb(255, 255, 255));
        img.row_offset = int(y);
        img.col_offset = 0;
        bool ok = true;
        if (y == 0 && !firstBand.empty())
            std::memcpy(raster, firstBand.data(), firstBand.size() * sizeof(std::uint32_t));
        else
            ok = TIFFRGBAImageGet(&img, raster, width, rows);
        // libtiff gives ABGR with associated (premultiplied) alpha: putting it over white adds the part
        // of white the alpha leaves uncovered.
        for (std::size_t i = 0, n = std::size_t(rows) * width; i < n; ++i) {
            const std::uint32_t p = raster[i];
            const int cover = 255 - int(TIFFGetA(p));
            raster[i] = qRgb(std::min(255, int(TIFFGetR(p)) + cover), std::min(255, int(TIFFGetG(p)) + cover),
                             std::min(255, int(TIFFGetB(p)) + cover));
        }
        for (std::uint32_t r = 0; r < rows; ++r)
            sink.row(int(top + r), raster + std::size_t(r) * width);
        if (!ok) {
            // Rows of the failed band may be partly decoded; the rows below it stay white.
            fail(QStringLiteral("cannot decode rows %1 to %2").arg(y).arg(y + rows - 1));
            return result;
        }
        if (progress.step(y + rows)) {
            result.cancelled = true;
            result.error = kCancelled;
            return result;
        }
    }
    return result;
}

// A TIFF may carry its picture again at reduced resolution in later directories (scanners and photo
// software write such previews). Returns the page (from 1) of the smallest one that is at least the
// reduction's size and shows the same frame, or 0; `full` is the first page's size.
int reducedPage(std::span<const std::uint8_t> data, QSize cell, QSize& full) {
    Messages messages;
    OpenOptions opts(messages);
    MemoryIn in{data, 0};
    TiffPtr tif(TIFFClientOpenExt("memory", "r", &in, memRead, memNoWrite, memInSeek, memClose, memInSize,
                                  memMap, memUnmap, opts.get()));
    if (!tif) return 0;
    std::uint32_t width = 0, height = 0;
    TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
    full = QSize(int(std::min<std::uint32_t>(width, 0x7fffffff)),
                 int(std::min<std::uint32_t>(height, 0x7fffffff)));
    int best = 0;
    std::uint64_t bestPixels = 0;
    const QSize atLeast = reductionTarget(full, cell);
    for (int page = 2;
         page <= kMaxTiffPreviewPages && width > 0 && height > 0 && TIFFReadDirectory(tif.get()); ++page) {
        std::uint32_t type = 0, w = 0, h = 0;
        TIFFGetField(tif.get(), TIFFTAG_SUBFILETYPE, &type);
        TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h);
        if (!(type & FILETYPE_REDUCEDIMAGE) || w == 0 || h == 0 || w >= width || h > height) continue;
        const double aspect = double(width) / height;
        if (std::int64_t(w) < atLeast.width() || std::int64_t(h) < atLeast.height() ||
            std::abs(double(w) / h - aspect) >= 0.01 * aspect)
            continue;
        if (best == 0 || std::uint64_t(w) * h < bestPixels) {
            best = page;
            bestPixels = std::uint64_t(w) * h;
        }
    }
    return best;
}

// The ICC profile (tag 34675) of a page, counted from 1; empty when it has none.
QByteArray iccProfileOfPage(std::span<const std::uint8_t> data, int page) {
    Messages messages;
    OpenOptions opts(messages);
    MemoryIn in{data, 0};
    TiffPtr tif(TIFFClientOpenExt("memory", "r", &in, memRead, memNoWrite, memInSeek, memClose, memInSize,
                                  memMap, memUnmap, opts.get()));
    if (!tif || (page > 1 && !TIFFSetDirectory(tif.get(), tdir_t(page - 1)))) return {};
    std::uint32_t size = 0;
    const void* bytes = nullptr;
    if (!TIFFGetField(tif.get(), TIFFTAG_ICCPROFILE, &size, &bytes) || !bytes || size > kMaxIccProfileBytes)
        return {};
    return QByteArray(static_cast<const char*>(bytes), qsizetype(size));
}

Decoded decodeWithoutProfile(std::span<const std::uint8_t> data, const DecodeOptions& options);

// The profile is the page's own; a reduced page shows the first page's picture, so it takes the first
// page's profile.
Decoded decode(std::span<const std::uint8_t> data, const DecodeOptions& options) {
    Decoded result = decodeWithoutProfile(data, options);
    if (!result.image.isNull() || (options.rows && result.error.isEmpty()))
        attachIccProfile(result, iccProfileOfPage(data, std::max(1, options.tiffPage)));
    return result;
}

Decoded decodePage(std::span<const std::uint8_t> data, const DecodeOptions& options) {
    return readThrough(options.rows, [&](RowSink& sink) { return readPage(data, options, sink); });
}

// A reduction is served from the file's own reduced page when it has one large enough; a page that fails
// to decode leaves the first page to be read as usual.
Decoded decodeWithoutProfile(std::span<const std::uint8_t> data, const DecodeOptions& options) {
    if (!options.reduceFor.isEmpty() && options.tiffPage <= 1) {
        QSize full;
        if (const int page = reducedPage(data, options.reduceFor, full); page > 0) {
            DecodeOptions preview = options;
            preview.tiffPage = page;
            Decoded reduced = decodePage(data, preview);
            if (reduced.error.isEmpty()) {
                reduced.fileWidth = full.width();
                reduced.fileHeight = full.height();
                return reduced;
            }
            if (reduced.cancelled) return reduced;
        }
    }
    return decodePage(data, options);
}

// ---- writing

// Straight to the device when it can seek (files, QSaveFile, QBuffer): libtiff goes back to the header
// to link the directory, which a pipe or socket cannot do. Offsets count from where the device stood
// when writing began.
struct DeviceOut {
    QIODevice* device;
    qint64 base;
    bool failed = false;
};

tmsize_t devRead(thandle_t, void*, tmsize_t) {
    return 0; // a fresh single-page file is never read back while it is written
}
tmsize_t devWrite(thandle_t h, void* buf, tmsize_t size) {
    auto* o = static_cast<DeviceOut*>(h);
    if (size <= 0) return 0;
    if (o->device->write(static_cast<const char*>(buf), qint64(size)) == qint64(size)) return size;
    o->failed = true;
    return -1;
}
toff_t devSeek(thandle_t h, toff_t off, int whence) {
    auto* o = static_cast<DeviceOut*>(h);
    // Unsigned arithmetic: libtiff passes a negative SEEK_CUR offset wrapped round.
    const std::uint64_t from = whence == SEEK_CUR   ? std::uint64_t(o->device->pos() - o->base)
                               : whence == SEEK_END ? std::uint64_t(o->device->size() - o->base)
                                                    : 0;
    const std::uint64_t to = from + off;
    if (to > std::uint64_t(std::numeric_limits<qint64>::max() - o->base) ||
        !o->device->seek(o->base + qint64(to))) {
        o->failed = true;
        return toff_t(-1);
    }
    return to;
}
toff_t devSize(thandle_t h) {
    auto* o = static_cast<DeviceOut*>(h);
    return toff_t(std::max<qint64>(0, o->device->size() - o->base));
}

// A sequential device gets the file built in memory first and written in one go.
struct MemoryOut {
    std::vector<std::uint8_t> bytes;
    std::uint64_t pos = 0;
};

tmsize_t outRead(thandle_t h, void* buf, tmsize_t size) {
    auto* o = static_cast<MemoryOut*>(h);
    if (size <= 0 || o->pos >= o->bytes.size()) return 0;
    const std::uint64_t n = std::min<std::uint64_t>(std::uint64_t(size), o->bytes.size() - o->pos);
    std::memcpy(buf, o->bytes.data() + o->pos, n);
    o->pos += n;
    return tmsize_t(n);
}
tmsize_t outWrite(thandle_t h, void* buf, tmsize_t size) {
    auto* o = static_cast<MemoryOut*>(h);
    if (size <= 0) return 0;
    const std::uint64_t end = o->pos + std::uint64_t(size);
    if (end > o->bytes.size()) o->bytes.resize(end);
    std::memcpy(o->bytes.data() + o->pos, buf, std::size_t(size));
    o->pos = end;
    return size;
}
toff_t outSeek(thandle_t h, toff_t off, int whence) {
    auto* o = static_cast<MemoryOut*>(h);
    const std::uint64_t base = whence == SEEK_CUR ? o->pos : whence == SEEK_END ? o->bytes.size() : 0;
    o->pos = base + off;
    return o->pos;
}
toff_t outSize(thandle_t h) {
    return static_cast<MemoryOut*>(h)->bytes.size();
}
int noMap(thandle_t, void**, toff_t*) {
    return 0;
}

std::uint16_t compressionTag(TiffCompression c) {
    switch (c) {
    case TiffCompression::None:
        return COMPRESSION_NONE;
    case TiffCompression::LZW:
        return COMPRESSION_LZW;
    case TiffCompression::PackBits:
        return COMPRESSION_PACKBITS;
    case TiffCompression::Deflate:
        return COMPRESSION_ADOBE_DEFLATE;
    case TiffCompression::JPEG:
        return COMPRESSION_JPEG;
    }
    return COMPRESSION_NONE;
}

// Strips of about this many bytes. The old advice of 8 KiB a strip dates from readers with tiny buffers;
// libtiff and every current reader take any size, and larger strips mean a short strip table and few
// calls into the encoder (a 24 MP picture would otherwise be 4000 one-row strips).
constexpr std::uint64_t kStripTarget = 128 * 1024;

// tiffAppend is not honoured: the writer only sees an output device (the file is written beside the
// target and renamed over it), so there is no existing file to add a page to. Every save writes a new
// single-page file.
QString encode(const QImage& image, QIODevice& out, const EncodeOptions& options) {
    if (image.isNull()) return QStringLiteral("No image to save");
    const std::uint16_t compression = compressionTag(options.tiffCompression);
    // JPEG compression exists for continuous-tone pictures only; asking for it means 24 bits.
    const int bits = compression == COMPRESSION_JPEG ? 24
                     : options.bits >= 24            ? 24
                     : options.bits >= 8             ? 8
                     : options.bits >= 4             ? 4
                                                     : 1;
    QImage src;
    int from = 0;
    const ProgressFn firstHalf = [&](int p) { return options.progress ? options.progress(p / 2) : false; };
    // A 1-bit page is written as grey levels (MinIsBlack), which an RGB profile does not describe: its
    // pixels are taken to sRGB before they are reduced to black and white. Others keep the profile.
    const QByteArray profile = bits == 1 ? QByteArray() : iccProfileOf(image);
    if (bits == 24) {
        src = image.convertToFormat(QImage::Format_RGB32);
    } else if (bits == 1) {
        if (image.format() == QImage::Format_Mono || image.format() == QImage::Format_MonoLSB)
            src = image.convertToFormat(QImage::Format_Mono);
        else
            src = convertedToSrgb(image)
                      .convertToFormat(QImage::Format_RGB32)
                      .convertToFormat(QImage::Format_Mono,
                                       options.dither ? Qt::DiffuseDither : Qt::ThresholdDither);
    } else {
        const int maxColors = 1 << bits;
        if (image.format() == QImage::Format_Indexed8 && image.colorCount() <= maxColors) {
            src = image;
        } else {
            src = quantize(image, maxColors, options.dither, firstHalf);
            from = 50;
        }
    }
    if (src.isNull()) return kCancelled;

    const std::uint32_t w = std::uint32_t(src.width()), h = std::uint32_t(src.height());
    Messages messages;
    const bool direct = !out.isSequential();
    DeviceOut device{&out, out.pos()};
    MemoryOut mem;
    const std::uint64_t lineBytes = (std::uint64_t(w) * std::uint64_t(bits) + 7) / 8;
    if (compression == COMPRESSION_NONE) {
        // The size of an uncompressed file is known to within its directory: make room once rather
        // than grow a buffer of tens of megabytes by doubling.
        const std::uint64_t estimate = lineBytes * h + 4096;
        if (!direct)
            mem.bytes.reserve(std::size_t(estimate));
        else if (auto* buffer = qobject_cast<QBuffer*>(&out);
                 buffer && estimate <= std::uint64_t(std::numeric_limits<qsizetype>::max() - out.pos()))
            buffer->buffer().reserve(qsizetype(out.pos() + qint64(estimate)));
    }
    QString message;
    {
        OpenOptions opts(messages);
        TiffPtr tif(direct ? TIFFClientOpenExt("memory", "wl", &device, devRead, devWrite, devSeek, memClose,
                                               devSize, noMap, memUnmap, opts.get())
                           : TIFFClientOpenExt("memory", "wl", &mem, outRead, outWrite, outSeek, memClose,
                                               outSize, noMap, memUnmap, opts.get()));
        if (!tif) return QStringLiteral("TIFF: %1").arg(messages.firstError);
        TIFF* t = tif.get();
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
        TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(t, TIFFTAG_XRESOLUTION, 72.0);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, 72.0);
        if (!profile.isEmpty())
            TIFFSetField(t, TIFFTAG_ICCPROFILE, std::uint32_t(profile.size()), profile.constData());
        std::vector<std::uint16_t> cmap;
        if (bits == 24) {
            TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
            TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
            if (compression == COMPRESSION_JPEG) {
                TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
                TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
                TIFFSetField(t, TIFFTAG_JPEGQUALITY, std::clamp(options.jpegQuality, 1, 100));
            } else {
                TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
            }
            if (compression == COMPRESSION_LZW || compression == COMPRESSION_ADOBE_DEFLATE)
                TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
        } else if (bits == 1) {
            TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
            TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        } else {
            TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
            TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
            const int n = 1 << bits;
            cmap.assign(std::size_t(3 * n), 0);
            const QList<QRgb> table = src.colorTable();
            for (int i = 0; i < n && i < table.size(); ++i) {
                cmap[std::size_t(i)] = std::uint16_t(qRed(table[i]) * 257);
                cmap[std::size_t(n + i)] = std::uint16_t(qGreen(table[i]) * 257);
                cmap[std::size_t(2 * n + i)] = std::uint16_t(qBlue(table[i]) * 257);
            }
            TIFFSetField(t, TIFFTAG_COLORMAP, cmap.data(), cmap.data() + n, cmap.data() + 2 * n);
        }
        // JPEG strips must be whole MCU rows (16 lines with 2x2 subsampling).
        std::uint32_t rowsPerStrip = std::uint32_t(
            std::clamp<std::uint64_t>(kStripTarget / std::max<std::uint64_t>(1, lineBytes), 1, h));
        if (compression == COMPRESSION_JPEG)
            rowsPerStrip = std::max<std::uint32_t>(16, rowsPerStrip / 16 * 16);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);

        // Monochrome: which colour-table index is the white one (min-is-black wants 1 = white).
        bool invert = false;
        if (bits == 1 && src.colorCount() >= 2) invert = qGray(src.color(1)) < qGray(src.color(0));

        // One strip's rows, refilled for every strip. A picture narrower than a strip target is at most
        // kStripTarget + one line; a wider one is a few lines of a picture that already exists.
        const std::size_t stripRows = std::min(rowsPerStrip, h);
        std::vector<std::uint8_t> strip(std::size_t(lineBytes) * stripRows);
        RowProgress progress(options.progress, h, from, 100);
        for (std::uint32_t y0 = 0, index = 0; y0 < h && message.isEmpty(); y0 += rowsPerStrip, ++index) {
            const std::uint32_t rows = std::min(rowsPerStrip, h - y0);
            for (std::uint32_t r = 0; r < rows; ++r) {
                const std::uint8_t* row = src.constScanLine(int(y0 + r));
                std::uint8_t* line = strip.data() + std::size_t(r) * lineBytes;
                if (bits == 24) {
                    packRgb(reinterpret_cast<const QRgb*>(row), line, w);
                } else if (bits == 8) {
                    std::memcpy(line, row, w);
                } else if (bits == 4) {
                    std::memset(line, 0, std::size_t(lineBytes));
                    for (std::uint32_t x = 0; x < w; ++x)
                        line[x / 2] |= std::uint8_t((row[x] & 0x0f) << (x % 2 ? 0 : 4));
                } else {
                    for (std::size_t i = 0; i < lineBytes; ++i)
                        line[i] = invert ? std::uint8_t(~row[i]) : row[i];
                }
            }
            if (TIFFWriteEncodedStrip(t, index, strip.data(), tmsize_t(std::size_t(rows) * lineBytes)) < 0)
                message = QStringLiteral("TIFF: %1").arg(messages.firstError);
            else if (progress.step(y0 + rows))
                message = kCancelled;
        }
        if (message.isEmpty() && !TIFFWriteDirectory(t))
            message = QStringLiteral("TIFF: %1").arg(messages.firstError);
    } // closes the TIFF, which flushes the directory
    // A device that refused bytes says why better than libtiff's "error writing" does.
    if (device.failed && message != kCancelled) return out.errorString();
    if (message.isEmpty() && !messages.firstError.isEmpty())
        message = QStringLiteral("TIFF: %1").arg(messages.firstError);
    if (!message.isEmpty() || direct) return message;
    if (out.write(reinterpret_cast<const char*>(mem.bytes.data()), qint64(mem.bytes.size())) !=
        qint64(mem.bytes.size()))
        return out.errorString();
    return {};
}

} // namespace
const Codec kTiffCodec{".TIF", "TIF", "Tagged Image File Format", decode, encode};
} // namespace ip
