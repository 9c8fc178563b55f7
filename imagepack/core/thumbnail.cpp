// Thumbnail decoding. libjpeg and libpng report fatal errors by longjmp, so, as in their codecs, every call
// into them lives in one C-style function per format whose locals are trivially destructible; buffers are
// reached through plain callbacks that return normally.
#include "thumbnail.h"

#include "codec.h"
#include "codecs/bmp_reader.h"
#include "codecs/pixel_rows.h"
#include "colorclass.h"
#include "filebytes.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <algorithm>
#include <climits>
#include <cmath>
#include <csetjmp>
#include <cstdio> // jpeglib.h needs FILE and size_t declared first
#include <cstring>

#include <jpeglib.h>
#include <png.h>

namespace ip {
namespace {

static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "BGRA rows match Format_RGB32 only on little-endian machines");

constexpr long kMaxLibjpegMemory = 768L << 20;

// ---------------------------------------------------------------- JPEG

struct JpegJob {
    const std::uint8_t* data;
    unsigned long size;
    bool headerOnly;
    int minWidth, minHeight; // decode at the smallest DCT scale giving at least this much
    const std::atomic<bool>* stop;
    void* owner;
    std::uint8_t* (*allocate)(void* owner, int width, int height, long long* stride);

    int width = 0, height = 0; // the file's
    bool cmyk = false;
    // The EXIF thumbnail's bytes within `data`, when the file carries one.
    unsigned long exifOffset = 0, exifLength = 0;
    int rowsDone = 0, outHeight = 0;
    bool stopped = false;
    std::jmp_buf jump;
};

JpegJob jpegJob(const std::uint8_t* data, std::size_t size, bool headerOnly, QSize atLeast = QSize(),
                const std::atomic<bool>* stop = nullptr, void* owner = nullptr,
                std::uint8_t* (*allocate)(void*, int, int, long long*) = nullptr) {
    JpegJob job;
    job.data = data;
    job.size = (unsigned long)size;
    job.headerOnly = headerOnly;
    job.minWidth = atLeast.width();
    job.minHeight = atLeast.height();
    job.stop = stop;
    job.owner = owner;
    job.allocate = allocate;
    return job;
}

struct JpegErrorMgr {
    jpeg_error_mgr pub;
    JpegJob* job;
};

extern "C" void jpegErrorExit(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<JpegErrorMgr*>(cinfo->err)->job->jump, 1);
}
extern "C" void jpegQuiet(j_common_ptr, int) {}

unsigned read16(const std::uint8_t* p, bool big) {
    return big ? unsigned(p[0]) << 8 | p[1] : unsigned(p[1]) << 8 | p[0];
}
unsigned long read32(const std::uint8_t* p, bool big) {
    return big ? (unsigned long)p[0] << 24 | (unsigned long)p[1] << 16 | (unsigned long)p[2] << 8 | p[3]
               : (unsigned long)p[3] << 24 | (unsigned long)p[2] << 16 | (unsigned long)p[1] << 8 | p[0];
}

// Finds the JPEG thumbnail in an APP1 "Exif" segment (IFD1's JPEGInterchangeFormat tags). Every offset is
// checked against the segment before it is read.
void findExifThumbnail(JpegJob* job, const std::uint8_t* seg, unsigned long len) {
    if (len < 14 || std::memcmp(seg, "Exif\0\0", 6) != 0) return;
    const std::uint8_t* tiff = seg + 6;
    const unsigned long n = len - 6;
    bool big;
    if (tiff[0] == 'M' && tiff[1] == 'M')
        big = true;
    else if (tiff[0] == 'I' && tiff[1] == 'I')
        big = false;
    else
        return;
    unsigned long ifd0 = read32(tiff + 4, big);
    if (ifd0 + 2 > n) return;
    const unsigned long count0 = read16(tiff + ifd0, big);
    const unsigned long next = ifd0 + 2 + count0 * 12;
    if (next + 4 > n) return;
    const unsigned long ifd1 = read32(tiff + next, big);
    if (ifd1 == 0 || ifd1 + 2 > n) return;
    const unsigned long count1 = read16(tiff + ifd1, big);
    if (ifd1 + 2 + count1 * 12 > n) return;
    unsigned long offset = 0, length = 0;
    for (unsigned long i = 0; i < count1; ++i) {
        const std::uint8_t* e = tiff + ifd1 + 2 + i * 12;
        const unsigned tag = read16(e, big), type = read16(e + 2, big);
        const unsigned long value = type == 3 ? read16(e + 8, big) : read32(e + 8, big);
        if (tag == 0x0201) offset = value;
        if (tag == 0x0202) length = value;
    }
    if (offset == 0 || length == 0 || offset > n || length > n - offset) return;
    job->exifOffset = static_cast<unsigned long>((tiff + offset) - job->data);
    job->exifLength = length;
}

// The setjmp boundary. Returns false on a fatal error before any row, or when stopped.
bool readJpegScaled(JpegJob* job) {
    jpeg_decompress_struct cinfo;
    JpegErrorMgr err;
    std::uint8_t* first = nullptr;
    long long stride = 0;
    JSAMPLE* cmykRow = nullptr;

    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = jpegErrorExit;
    err.pub.emit_message = jpegQuiet;
    err.job = job;
    if (setjmp(job->jump)) {
        jpeg_destroy_decompress(&cinfo);
        // A fault part-way through keeps the rows decoded so far, as the full reader does.
        return job->rowsDone > 0;
    }
    jpeg_create_decompress(&cinfo);
    cinfo.mem->max_memory_to_use = kMaxLibjpegMemory;
    jpeg_mem_src(&cinfo, job->data, job->size);
    if (job->headerOnly) jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xffff);
    jpeg_read_header(&cinfo, TRUE);
    job->width = int(cinfo.image_width);
    job->height = int(cinfo.image_height);
    if (job->headerOnly) {
        for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next)
            if (m->marker == JPEG_APP0 + 1) findExifThumbnail(job, m->data, m->data_length);
        jpeg_destroy_decompress(&cinfo);
        return true;
    }
    job->cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = job->cmyk ? JCS_CMYK : JCS_EXT_BGRA;
    // The smallest of libjpeg-turbo's scales n/8 that still gives at least the size asked for.
    cinfo.scale_denom = 8;
    for (unsigned num = 1; num <= 8; ++num) {
        cinfo.scale_num = num;
        jpeg_calc_output_dimensions(&cinfo);
        if (int(cinfo.output_width) >= job->minWidth && int(cinfo.output_height) >= job->minHeight) break;
    }
    cinfo.dct_method = JDCT_ISLOW;
    cinfo.do_fancy_upsampling = FALSE; // halves the upsampling cost; invisible after the downscale
    jpeg_start_decompress(&cinfo);
    first = job->allocate(job->owner, int(cinfo.output_width), int(cinfo.output_height), &stride);
    if (!first) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    job->outHeight = int(cinfo.output_height);
    if (job->cmyk)
        cmykRow = static_cast<JSAMPLE*>((*cinfo.mem->alloc_small)(
            reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE, std::size_t(cinfo.output_width) * 4));
    while (cinfo.output_scanline < cinfo.output_height) {
        if (job->stop && job->stop->load(std::memory_order_relaxed)) {
            job->stopped = true;
            jpeg_destroy_decompress(&cinfo);
            return false;
        }
        std::uint8_t* row = first + stride * cinfo.output_scanline;
        JSAMPROW target = job->cmyk ? cmykRow : row;
        if (jpeg_read_scanlines(&cinfo, &target, 1) != 1) break;
        if (job->cmyk)
            cmykRowToRgb32(cmykRow, reinterpret_cast<std::uint32_t*>(row), int(cinfo.output_width),
                           cinfo.saw_Adobe_marker);
        job->rowsDone = int(cinfo.output_scanline);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

struct ImageOwner {
    QImage image;
};

std::uint8_t* allocateImage(void* owner, int width, int height, long long* stride) {
    auto* o = static_cast<ImageOwner*>(owner);
    QString refusal;
    o->image = allocatePicture(width, height, QImage::Format_RGB32, refusal);
    if (o->image.isNull()) return nullptr;
    o->image.fill(0xffffffffu); // rows never decoded read as white, as in the full reader
    *stride = o->image.bytesPerLine();
    return o->image.bits();
}

QImage decodeJpegScaled(const std::uint8_t* data, std::size_t size, QSize atLeast,
                        const std::atomic<bool>* stop) {
    ImageOwner owner;
    JpegJob job = jpegJob(data, size, false, atLeast, stop, &owner, allocateImage);
    if (!readJpegScaled(&job)) return QImage();
    return owner.image;
}

QImage jpegThumbnail(std::span<const std::uint8_t> bytes, QSize atLeast, const std::atomic<bool>* stop,
                     int& width, int& height) {
    if (bytes.size() > 0xffffffffu) return QImage();
    JpegJob header = jpegJob(bytes.data(), bytes.size(), true);
    if (!readJpegScaled(&header)) return QImage();
    width = header.width;
    height = header.height;
    if (header.exifLength > 0 && width > 0 && height > 0) {
        // The embedded thumbnail serves only when it is large enough and shows the same frame: cameras
        // often letterbox it to 4:3 or keep it unrotated.
        JpegJob thumb = jpegJob(bytes.data() + header.exifOffset, header.exifLength, true);
        if (readJpegScaled(&thumb) && thumb.width >= atLeast.width() && thumb.height >= atLeast.height() &&
            std::abs(double(thumb.width) / thumb.height - double(width) / height) <
                0.01 * double(width) / height) {
            QImage image = decodeJpegScaled(thumb.data, thumb.size, atLeast, stop);
            if (!image.isNull()) return image;
        }
    }
    return decodeJpegScaled(bytes.data(), bytes.size(), atLeast, stop);
}

// ---------------------------------------------------------------- PNG

// Averages blocks of factor x factor pixels as rows arrive, so no full-size buffer is ever made.
struct BoxReducer {
    int width = 0, factor = 1, outWidth = 0;
    int bytesPerPixel = 3;
    bool bgr = false;                // pixels are B,G,R(,A) rather than R,G,B
    std::vector<std::uint32_t> sums; // three channels per output column, in the row's byte order
    int rowsInBlock = 0, outRow = 0;
    QImage out;

    void addRow(const std::uint8_t* px) {
        std::uint32_t* s = sums.data();
        int x = 0;
        for (int ox = 0; ox < outWidth; ++ox, s += 3) {
            const int end = std::min(width, x + factor);
            std::uint32_t c0 = 0, c1 = 0, c2 = 0;
            for (const std::uint8_t* p = px + std::size_t(x) * bytesPerPixel; x < end;
                 ++x, p += bytesPerPixel) {
                c0 += p[0];
                c1 += p[1];
                c2 += p[2];
            }
            s[0] += c0;
            s[1] += c1;
            s[2] += c2;
        }
        if (++rowsInBlock == factor) flush();
    }
    void flush() {
        if (rowsInBlock == 0 || outRow >= out.height()) return;
        auto* row = reinterpret_cast<std::uint32_t*>(out.scanLine(outRow++));
        for (int ox = 0; ox < outWidth; ++ox) {
            const int columns = std::min(factor, width - ox * factor);
            const std::uint32_t n = std::uint32_t(columns * rowsInBlock);
            const std::uint32_t* s = &sums[std::size_t(ox) * 3];
            const std::uint32_t r = (bgr ? s[2] : s[0]) / n, g = s[1] / n, b = (bgr ? s[0] : s[2]) / n;
            row[ox] = 0xff000000u | r << 16 | g << 8 | b;
        }
        std::fill(sums.begin(), sums.end(), 0u);
        rowsInBlock = 0;
    }
};

struct PngJob {
    const std::uint8_t* data;
    std::size_t size, offset = 0;
    QSize atLeast;
    const std::atomic<bool>* stop;
    void* owner;
    // Called once the size is known: sets up the reducer and returns its row buffer, or nullptr.
    std::uint8_t* (*begin)(void* owner, int width, int height, int factor, bool alpha);
    void (*row)(void* owner);
    void (*end)(void* owner);
    bool interlaced = false;
    int rowsDone = 0;
};

extern "C" void pngError(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}
extern "C" void pngWarning(png_structp, png_const_charp) {}
extern "C" void pngRead(png_structp png, png_bytep out, png_size_t length) {
    auto* job = static_cast<PngJob*>(png_get_io_ptr(png));
    if (length > job->size - job->offset) png_error(png, "Read past the end of the PNG file");
    std::memcpy(out, job->data + job->offset, length);
    job->offset += length;
}

// The setjmp boundary. Returns false when the file cannot be read at all, is interlaced (the caller falls
// back to the full reader: its passes need the whole picture), or when stopped.
bool readPngReduced(PngJob* job) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, job, pngError, pngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colorType = 0, interlace = 0;
    std::uint8_t* row = nullptr;
    int factor = 1;
    bool alpha = false;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        if (job->rowsDone > 0) job->end(job->owner);
        return job->rowsDone > 0;
    }
    png_set_read_fn(png, job, pngRead);
    png_set_user_limits(png, png_uint_32(kMaxSide), png_uint_32(kMaxSide));
    png_set_chunk_malloc_max(png, 64L << 20);
    png_read_info(png, info);
    png_get_IHDR(png, info, &width, &height, &bitDepth, &colorType, &interlace, nullptr, nullptr);
    if (interlace != PNG_INTERLACE_NONE || !checkDimensions(width, height).isEmpty()) {
        job->interlaced = interlace != PNG_INTERLACE_NONE;
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    if (bitDepth == 16) png_set_scale_16(png);
    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (!(colorType & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(png);
    // Opaque rows stay R,G,B: no filler pass, and the reducer reads three bytes a pixel.
    alpha = (colorType & PNG_COLOR_MASK_ALPHA) || png_get_valid(png, info, PNG_INFO_tRNS);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != png_size_t(width) * (alpha ? 4 : 3))
        png_error(png, "Unexpected PNG row layout");
    factor = std::max(1, std::min(int(width) / std::max(1, job->atLeast.width()),
                                  int(height) / std::max(1, job->atLeast.height())));
    row = job->begin(job->owner, int(width), int(height), factor, alpha);
    if (!row) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    for (png_uint_32 y = 0; y < height; ++y) {
        if (job->stop && job->stop->load(std::memory_order_relaxed)) {
            png_destroy_read_struct(&png, &info, nullptr);
            return false;
        }
        png_read_row(png, row, nullptr);
        if (alpha) compositeOntoWhite(row, int(width));
        job->row(job->owner);
        job->rowsDone = int(y + 1);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    job->end(job->owner);
    return true;
}

struct PngOwner {
    BoxReducer reducer;
    int width = 0, height = 0;
    std::vector<std::uint8_t> row;
};

std::uint8_t* pngBegin(void* owner, int width, int height, int factor, bool alpha) {
    auto* o = static_cast<PngOwner*>(owner);
    o->width = width;
    o->height = height;
    BoxReducer& r = o->reducer;
    r.width = width;
    r.factor = factor;
    // Composited rows are 0xffRRGGBB words: B,G,R,A in memory.
    r.bytesPerPixel = alpha ? 4 : 3;
    r.bgr = alpha;
    r.outWidth = (width + factor - 1) / factor;
    r.out = QImage(r.outWidth, (height + factor - 1) / factor, QImage::Format_RGB32);
    if (r.out.isNull()) return nullptr;
    r.out.fill(0xffffffffu);
    r.sums.assign(std::size_t(r.outWidth) * 3, 0u);
    o->row.resize(std::size_t(width) * 4);
    return o->row.data();
}
void pngRow(void* owner) {
    auto* o = static_cast<PngOwner*>(owner);
    o->reducer.addRow(o->row.data());
}
void pngEnd(void* owner) {
    static_cast<PngOwner*>(owner)->reducer.flush();
}

QImage pngThumbnail(std::span<const std::uint8_t> bytes, QSize atLeast, const std::atomic<bool>* stop,
                    bool& fallBack, int& width, int& height) {
    PngOwner owner;
    PngJob job{bytes.data(), bytes.size(), 0, atLeast, stop, &owner, pngBegin, pngRow, pngEnd};
    const bool ok = readPngReduced(&job);
    fallBack = job.interlaced;
    width = owner.width;
    height = owner.height;
    return ok ? owner.reducer.out : QImage();
}

QImage toCell(const QImage& image, QSize cell) {
    if (image.isNull()) return QImage();
    QImage rgb = image.format() == QImage::Format_RGB32 ? image : image.convertToFormat(QImage::Format_RGB32);
    if (rgb.size() == cell) return rgb;
    return rgb.scaled(cell, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_RGB32);
}

bool hasExtension(const QString& path, const char* upper) {
    const Codec* codec = codecForFileName(path);
    return codec && std::strcmp(codec->extension, upper) == 0;
}

} // namespace

Thumbnail makeThumbnail(const QString& path, ThumbnailSource source, QSize cell,
                        const std::atomic<bool>* stop) {
    Thumbnail result;
    try {
        const QSize atLeast = cell * 2;
        FileBytes file;
        if (source == ThumbnailSource::PlatformBitmap) {
            // The same refusals, in the same words, as the platform's bitmap reader.
            if (!QFileInfo(path).isFile() || !file.open(path)) {
                result.error = QStringLiteral("Cannot open file %1").arg(path);
                return result;
            }
            Decoded decoded = bmp::decodeNative(file.bytes());
            if (!decoded.error.isEmpty() || decoded.image.isNull()) {
                result.error = QStringLiteral("Bitmap image is not valid");
                return result;
            }
            result.fileWidth = decoded.image.width();
            result.fileHeight = decoded.image.height();
            result.image = toCell(decoded.image, cell);
            return result;
        }
        const Codec* codec = codecForFileName(path);
        if (!codec || !QFileInfo(path).isFile() || !file.open(path)) return result;
        QImage reduced;
        bool fallBack = true;
        if (hasExtension(path, ".JPG")) {
            reduced = jpegThumbnail(file.bytes(), atLeast, stop, result.fileWidth, result.fileHeight);
            fallBack = false;
        } else if (hasExtension(path, ".PNG")) {
            reduced =
                pngThumbnail(file.bytes(), atLeast, stop, fallBack, result.fileWidth, result.fileHeight);
        }
        if (fallBack && !(stop && *stop)) {
            // GIF, PCX and TIFF (and interlaced PNG): their readers fill a whole picture, which lives only
            // until it has been scaled down.
            DecodeOptions options;
            options.progress = [stop](int) { return stop && stop->load(std::memory_order_relaxed); };
            Decoded decoded = codec->decode(file.bytes(), options);
            result.fileWidth = decoded.fileWidth;
            result.fileHeight = decoded.fileHeight;
            reduced = std::move(decoded.image);
        }
        result.image = toCell(reduced, cell);
    } catch (...) {
        // Out of memory around a reader: an empty cell.
        result.image = QImage();
    }
    return result;
}

QImage readFullPicture(const QString& path, int bits, bool dither) {
    try {
        const Codec* codec = codecForFileName(path);
        FileBytes file;
        if (!codec || !QFileInfo(path).isFile() || !file.open(path)) return QImage();
        Decoded decoded = codec->decode(file.bytes(), DecodeOptions{});
        return toColorClass(decoded.image, bits, dither);
    } catch (...) {
        return QImage();
    }
}

// ---------------------------------------------------------------- keys and the loader

QString ThumbnailKey::id() const {
    return QStringLiteral("%1|%2|%3|%4")
        .arg(source == ThumbnailSource::ByName ? 'n' : 'b')
        .arg(size)
        .arg(mtime)
        .arg(path);
}

ThumbnailKey ThumbnailKey::of(const QString& path, ThumbnailSource source) {
    ThumbnailKey key;
    key.path = path;
    key.source = source;
    const QFileInfo info(path);
    if (info.isFile()) {
        key.size = info.size();
        key.mtime = info.lastModified().toMSecsSinceEpoch();
    }
    return key;
}

ThumbnailLoader::ThumbnailLoader(QSize cell, qint64 cacheBytes, int threads)
    : cell_(cell), cache_(cacheBytes > INT_MAX ? INT_MAX : qsizetype(cacheBytes)) {
    if (threads <= 0) threads = std::max(1, QThread::idealThreadCount());
    for (int i = 0; i < threads; ++i)
        workers_.emplace_back([this] { work(); });
}

ThumbnailLoader::~ThumbnailLoader() {
    {
        std::lock_guard lock(mutex_);
        queue_.clear();
        stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : workers_)
        t.join();
    // Results already posted to this object die with it, undelivered.
}

void ThumbnailLoader::schedule(const std::vector<ThumbnailKey>& wanted,
                               const std::vector<ThumbnailKey>& prefetch) {
    std::set<QString> queued;
    std::deque<ThumbnailKey> next;
    for (const auto* list : {&wanted, &prefetch})
        for (const ThumbnailKey& key : *list) {
            const QString id = key.id();
            if (cache_.contains(id) || queued.count(id)) continue;
            queued.insert(id);
            next.push_back(key);
        }
    {
        std::lock_guard lock(mutex_);
        std::erase_if(next, [this](const ThumbnailKey& k) { return running_.count(k.id()) > 0; });
        queue_ = std::move(next);
    }
    wake_.notify_all();
}

void ThumbnailLoader::work() {
    for (;;) {
        ThumbnailKey key;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
            if (stop_) return;
            key = std::move(queue_.front());
            queue_.pop_front();
            running_.insert(key.id());
        }
        Thumbnail thumbnail;
        if (key.size >= 0 || key.source == ThumbnailSource::PlatformBitmap)
            thumbnail = makeThumbnail(key.path, key.source, cell_, &stop_);
        if (stop_) return;
        QMetaObject::invokeMethod(
            this, [this, key, thumbnail] { deliver(key, thumbnail); }, Qt::QueuedConnection);
    }
}

void ThumbnailLoader::deliver(const ThumbnailKey& key, const Thumbnail& thumbnail) {
    const QString id = key.id();
    const qsizetype cost = std::max<qsizetype>(256, thumbnail.image.sizeInBytes() + id.size() * 2);
    cache_.insert(id, new Thumbnail(thumbnail), cost);
    {
        std::lock_guard lock(mutex_);
        running_.erase(id);
    }
    emit ready(id);
}

void ThumbnailLoader::waitIdle() {
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty() && running_.empty()) return;
        }
        // Every job queued or running ends in a posted delivery, which wakes this wait.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

} // namespace ip
