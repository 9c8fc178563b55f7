// Thumbnail decoding. libjpeg and libpng report fatal errors by longjmp, so, as in their codecs, every call
// into them lives in one C-style function per format whose locals are trivially destructible; buffers are
// reached through plain callbacks that return normally.
#include "thumbnail.h"

#include "boxreduce.h"
#include "codec.h"
#include "codecs/bmp_reader.h"
#include "codecs/pixel_rows.h"
#include "colorclass.h"
#include "filebytes.h"
#include "thumbcache.h"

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

#include <sys/mman.h>
#include <unistd.h>

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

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
    bool stopped = false, faulted = false;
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
        job->faulted = true;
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
                        const std::atomic<bool>* stop, bool& complete) {
    ImageOwner owner;
    JpegJob job = jpegJob(data, size, false, atLeast, stop, &owner, allocateImage);
    if (!readJpegScaled(&job)) return QImage();
    complete = !job.faulted && job.rowsDone == job.outHeight;
    return owner.image;
}

// At the smallest DCT scale that still gives the reduction's size: at most an eighth of each side more.
ReducedPicture jpegThumbnail(std::span<const std::uint8_t> bytes, QSize cell, const std::atomic<bool>* stop,
                             bool wantLarge) {
    ReducedPicture result;
    if (bytes.size() > 0xffffffffu) return result;
    JpegJob header = jpegJob(bytes.data(), bytes.size(), true);
    if (!readJpegScaled(&header) || header.width <= 0 || header.height <= 0) {
        result.refused = true;
        return result;
    }
    const int width = header.width, height = header.height;
    result.fileWidth = width;
    result.fileHeight = height;
    const QSize atLeast = reductionTarget(QSize(width, height), cell);
    if (header.exifLength > 0 && width > 0 && height > 0) {
        // The embedded thumbnail serves only when it is large enough and shows the same frame: cameras
        // often letterbox it to 4:3 or keep it unrotated.
        JpegJob thumb = jpegJob(bytes.data() + header.exifOffset, header.exifLength, true);
        if (readJpegScaled(&thumb) && thumb.width >= atLeast.width() && thumb.height >= atLeast.height() &&
            std::abs(double(thumb.width) / thumb.height - double(width) / height) <
                0.01 * double(width) / height) {
            result.image = decodeJpegScaled(thumb.data, thumb.size, atLeast, stop, result.complete);
        }
    }
    if (result.image.isNull())
        result.image = decodeJpegScaled(bytes.data(), bytes.size(), atLeast, stop, result.complete);
    result.refused = result.image.isNull() && !(stop && stop->load(std::memory_order_relaxed));
    if (wantLarge && !result.image.isNull())
        result.large = result.image.scaled(fitWithin(QSize(width, height), kLargeThumbnailSide),
                                           Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return result;
}

// A mapped file's pages count towards the program's memory once read, and a reader streaming through a file
// of hundreds of megabytes never needs most of them again. The reader's place in the file is taken to be
// its share of the picture's pixels: what lies more than a megabyte behind it is let go (the kernel keeps it
// cached, and a page read again is only mapped back), and the next two megabytes are mapped in one call
// rather than a page fault at a time. So each worker holds a few megabytes of its file, however large the
// file and however many workers there are. A wrong guess costs page faults, never a wrong byte.
void releaseWhileReading(ThumbnailSink& sink, const FileBytes& file) {
    if (!file.isMapped()) return;
    const std::span<const std::uint8_t> bytes = file.bytes();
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

// ---------------------------------------------------------------- PNG

struct PngJob {
    const std::uint8_t* data;
    std::size_t size, offset = 0;
    const std::atomic<bool>* stop;
    void* owner;
    // Called once the size is known: sets up the reduction and returns the row buffer, or nullptr.
    std::uint8_t* (*begin)(void* owner, int width, int height, bool alpha);
    // `count` decoded pixels of row `y` at columns x0, x0 + step, ... are in the row buffer.
    void (*row)(void* owner, int y, int x0, int step, int count);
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

enum class PngRead { Failed, Partial, Complete };

// The setjmp boundary. Rows are handed over as they are decoded; an interlaced file's passes are read as
// they are stored (each a sparse grid of the picture's pixels), so no pass needs the picture to exist.
PngRead readPngReduced(PngJob* job) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, job, pngError, pngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colorType = 0, interlace = 0;
    std::uint8_t* row = nullptr;
    bool alpha = false;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return PngRead::Failed;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return job->rowsDone > 0 ? PngRead::Partial : PngRead::Failed;
    }
    png_set_read_fn(png, job, pngRead);
    png_set_user_limits(png, png_uint_32(kMaxSide), png_uint_32(kMaxSide));
    png_set_chunk_malloc_max(png, 64L << 20);
    png_read_info(png, info);
    png_get_IHDR(png, info, &width, &height, &bitDepth, &colorType, &interlace, nullptr, nullptr);
    if (!checkDimensions(width, height).isEmpty()) {
        png_destroy_read_struct(&png, &info, nullptr);
        return PngRead::Failed;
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
    row = job->begin(job->owner, int(width), int(height), alpha);
    if (!row) {
        png_destroy_read_struct(&png, &info, nullptr);
        return PngRead::Failed;
    }
    // Without interlace handling libpng gives each pass's rows as they are stored, passes without pixels
    // skipped; a file that is not interlaced is one pass of every row.
    for (int pass = 0; pass < (interlace != PNG_INTERLACE_NONE ? 7 : 1); ++pass) {
        const bool whole = interlace == PNG_INTERLACE_NONE;
        const png_uint_32 columns = whole ? width : PNG_PASS_COLS(width, pass);
        const png_uint_32 rows = whole ? height : PNG_PASS_ROWS(height, pass);
        if (columns == 0 || rows == 0) continue;
        for (png_uint_32 r = 0; r < rows; ++r) {
            if (job->stop && job->stop->load(std::memory_order_relaxed)) {
                png_destroy_read_struct(&png, &info, nullptr);
                return PngRead::Failed;
            }
            png_read_row(png, row, nullptr);
            if (alpha) compositeOntoWhite(row, int(columns));
            if (whole)
                job->row(job->owner, int(r), 0, 1, int(columns));
            else
                job->row(job->owner, int(PNG_ROW_FROM_PASS_ROW(r, pass)), int(PNG_PASS_START_COL(pass)),
                         1 << PNG_PASS_COL_SHIFT(pass), int(columns));
            ++job->rowsDone;
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return PngRead::Complete;
}

struct PngOwner {
    ThumbnailSink reducer;
    int bytesPerPixel = 3;
    bool bgr = false; // composited rows are 0xffRRGGBB words: B,G,R,A in memory
    std::vector<std::uint8_t> row;
};

std::uint8_t* pngBegin(void* owner, int width, int height, bool alpha) {
    auto* o = static_cast<PngOwner*>(owner);
    o->reducer.begin(width, height, qRgb(255, 255, 255));
    o->bytesPerPixel = alpha ? 4 : 3;
    o->bgr = alpha;
    o->row.resize(std::size_t(width) * 4);
    return o->row.data();
}
void pngRow(void* owner, int y, int x0, int step, int count) {
    auto* o = static_cast<PngOwner*>(owner);
    if (step == 1 && x0 == 0)
        o->reducer.addRow(y, o->row.data(), o->bytesPerPixel, o->bgr);
    else
        o->reducer.addPixels(y, x0, step, count, o->row.data(), o->bytesPerPixel, o->bgr);
}

// A block the file never reached (a truncated file) is white, one it partly reached the average of what
// came, as the picture looks while it is still arriving.
ReducedPicture pngThumbnail(const FileBytes& file, QSize cell, const std::atomic<bool>* stop,
                            bool wantLarge) {
    PngOwner owner{ThumbnailSink(cell, wantLarge, false), 3, false, {}};
    releaseWhileReading(owner.reducer, file);
    PngJob job{file.bytes().data(), file.bytes().size(), 0, stop, &owner, pngBegin, pngRow};
    const PngRead read = readPngReduced(&job);
    ReducedPicture result;
    result.fileWidth = owner.reducer.pictureSize().width();
    result.fileHeight = owner.reducer.pictureSize().height();
    if (read != PngRead::Failed) {
        result.image = owner.reducer.cellImage();
        result.large = owner.reducer.largeImage();
    }
    result.complete = read == PngRead::Complete;
    result.refused = read == PngRead::Failed && !(stop && stop->load(std::memory_order_relaxed));
    return result;
}

// ---------------------------------------------------------------- TIFF

int quietTiffError(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

// A TIFF may carry its picture again at reduced resolution in later directories (scanners and photo
// software write such previews). Returns the page (from 1) of the smallest one that is at least `atLeast`
// and shows the same frame, or 0; `full` is the first page's size.
int tiffReducedPage(const QString& path, QSize cell, QSize& full) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) return 0;
    TIFFOpenOptionsSetErrorHandlerExtR(options, quietTiffError, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, quietTiffError, nullptr);
    TIFF* tif = TIFFOpenExt(QFile::encodeName(path).constData(), "rm", options);
    TIFFOpenOptionsFree(options);
    if (!tif) return 0;
    std::uint32_t width = 0, height = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    full = QSize(int(std::min<std::uint32_t>(width, 0x7fffffff)),
                 int(std::min<std::uint32_t>(height, 0x7fffffff)));
    int best = 0;
    std::uint64_t bestPixels = 0;
    const QSize atLeast = reductionTarget(full, cell);
    // A few directories are enough: previews follow the picture they belong to.
    for (int page = 2; page <= 8 && width > 0 && height > 0 && TIFFReadDirectory(tif); ++page) {
        std::uint32_t type = 0, w = 0, h = 0;
        TIFFGetField(tif, TIFFTAG_SUBFILETYPE, &type);
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
        if (!(type & FILETYPE_REDUCEDIMAGE) || w == 0 || h == 0 || w >= width) continue;
        const double aspect = double(width) / height;
        if (std::int64_t(w) < atLeast.width() || std::int64_t(h) < atLeast.height() ||
            std::abs(double(w) / h - aspect) >= 0.01 * aspect)
            continue;
        if (best == 0 || std::uint64_t(w) * h < bestPixels) {
            best = page;
            bestPixels = std::uint64_t(w) * h;
        }
    }
    TIFFClose(tif);
    return best;
}

bool hasExtension(const QString& path, const char* upper) {
    const Codec* codec = codecForFileName(path);
    return codec && std::strcmp(codec->extension, upper) == 0;
}

} // namespace

QImage toCell(const QImage& image, QSize cell) {
    if (image.isNull()) return QImage();
    QImage rgb = image.format() == QImage::Format_RGB32 ? image : image.convertToFormat(QImage::Format_RGB32);
    if (rgb.size() == cell) return rgb;
    return rgb.scaled(cell, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_RGB32);
}

ReducedPicture reducePicture(const QString& path, ThumbnailSource source, QSize cell,
                             const std::atomic<bool>* stop, bool wantLarge) {
    ReducedPicture result;
    try {
        FileBytes file;
        if (source == ThumbnailSource::PlatformBitmap) {
            // The same refusals, in the same words, as the platform's bitmap reader.
            if (!QFileInfo(path).isFile() || !file.open(path)) {
                result.error = QStringLiteral("Cannot open file %1").arg(path);
                return result;
            }
            ThumbnailSink reducer(cell, wantLarge);
            releaseWhileReading(reducer, file);
            const Decoded decoded = bmp::decodeNative(file.bytes(), {}, &reducer);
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
        const Codec* codec = codecForFileName(path);
        if (!codec || !QFileInfo(path).isFile() || !file.open(path)) return result;
        if (hasExtension(path, ".JPG")) return jpegThumbnail(file.bytes(), cell, stop, wantLarge);
        if (hasExtension(path, ".PNG")) return pngThumbnail(file, cell, stop, wantLarge);
        // GIF, PCX, TIFF and BMP: their readers hand each row to the reducer as it is decoded.
        ThumbnailSink reducer(cell, wantLarge);
        releaseWhileReading(reducer, file);
        DecodeOptions options;
        options.progress = [stop](int) { return stop && stop->load(std::memory_order_relaxed); };
        options.rows = &reducer;
        int page = 0;
        QSize full;
        if (hasExtension(path, ".TIF")) page = tiffReducedPage(path, cell, full);
        if (page > 0) {
            options.tiffPage = page;
            const Decoded preview = codec->decode(file.bytes(), options);
            if (preview.error.isEmpty() && reducer.began()) {
                result.fileWidth = full.width();
                result.fileHeight = full.height();
                result.image = reducer.cellImage();
                result.large = reducer.largeImage();
                result.complete = true;
                return result;
            }
            reducer = ThumbnailSink(cell, wantLarge);
            releaseWhileReading(reducer, file);
            options.tiffPage = 1;
        }
        const Decoded decoded = codec->decode(file.bytes(), options);
        result.fileWidth = decoded.fileWidth;
        result.fileHeight = decoded.fileHeight;
        result.image = reducer.cellImage();
        result.large = reducer.largeImage();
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

ThumbnailLoader::ThumbnailLoader(QSize cell, qint64 cacheBytes, int threads,
                                 std::shared_ptr<const ThumbnailCache> disk)
    : cell_(cell), disk_(std::move(disk)), cache_(cacheBytes > INT_MAX ? INT_MAX : qsizetype(cacheBytes)) {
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
            thumbnail = makeCachedThumbnail(disk_.get(), key.path, key.source, cell_, &stop_);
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
