// PNG reader: the common layouts through the direct reader (png_read.cpp), the rest on libpng 1.6. The
// writer lives in png_write.cpp.
//
// libpng reports errors by longjmp, so as with JPEG every libpng call sits in one C-style function
// (readPng) whose locals are trivially destructible; the QImage and the progress callback stay in the C++
// caller and are reached through plain function pointers.
//
// Colour: the pixels are the stored samples; libpng is told to skip gAMA, cHRM and iCCP, which
// png_color.cpp reads on its own into the picture's profile, applied only where the picture is drawn.
#include "../colorclass.h"
#include "../colorprofile.h"
#include "pixel_rows.h"
#include "png_color.h"
#include "png_read.h"
#include "registry.h"

#include <QtEndian>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include <png.h>

namespace ip {
namespace {

static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN,
              "bgr + filler matches Format_RGB32 only on little-endian machines");

// Every ancillary chunk libpng knows except tRNS, which the picture needs.
constexpr png_byte kIgnoredChunks[] = "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0"
                                      "sBIT\0sCAL\0sPLT\0sRGB\0sTER\0tEXt\0tIME\0zTXt";

// What both libpng readers share across the setjmp boundary: the file's bytes and libpng's message.
struct MemoryInput {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos = 0;
    char error[256] = {};
};

struct ReadJob : MemoryInput {
    void* owner;
    std::uint8_t* (*allocate)(void* owner, long long width, long long height, long long* stride);
    bool (*progress)(void* owner, long long done, long long total);

    int fileWidth = 0, fileHeight = 0;
    int rowsDone = 0;        // rows complete in the last pass read (all rows once an interlaced file ends)
    bool interlaced = false; // the picture was pre-filled white; passes fill it in
    bool alpha = false;      // rows hold R,G,B,A and still need compositing onto white
    bool packedRgb = false;  // rows come as R,G,B and are widened in place
    bool complete = false;   // every row was read; a later error concerns only the file's tail
    bool refused = false;
    bool cancelled = false;
};

extern "C" void readError(png_structp png, png_const_charp message) {
    auto* job = static_cast<MemoryInput*>(png_get_error_ptr(png));
    std::snprintf(job->error, sizeof job->error, "%s", message);
    png_longjmp(png, 1);
}

// Warnings (bad CRCs in ancillary chunks, out-of-place chunks) leave a correct picture: ignored.
extern "C" void readWarning(png_structp, png_const_charp) {}

extern "C" void readFromMemory(png_structp png, png_bytep out, png_size_t length) {
    auto* job = static_cast<MemoryInput*>(png_get_io_ptr(png));
    if (length > job->size - job->pos) png_error(png, "Premature end of PNG file");
    std::memcpy(out, job->data + job->pos, length);
    job->pos += length;
}

// The limits of io/limits.h, for every libpng read.
void setLimits(png_structp png) {
    // libpng refuses sides above the limit while reading IHDR; the pixel-count cap is checked after it.
    png_set_user_limits(png, png_uint_32(kMaxSide), png_uint_32(kMaxSide));
    png_set_chunk_malloc_max(png, png_alloc_size_t(kMaxPngChunkBytes));
    png_set_chunk_cache_max(png, kMaxPngCachedChunks);
    // libpng 1.6.39 enforces the malloc limit only on IDAT: an ancillary chunk declaring a gigabyte gets a
    // zeroed gigabyte buffer before its first byte is read. Chunks handled as "unknown, never keep" are
    // skipped through a small buffer instead, and none of these changes a pixel (gamma is not applied).
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kIgnoredChunks, int(sizeof kIgnoredChunks / 5));
}

// What the header says, once the transforms both readers share are set.
struct Header {
    png_uint_32 width = 0, height = 0;
    int interlace = 0;
    bool alpha = false; // rows hold R,G,B,A, to be composited onto white
};

// Creates libpng's reader over `job` with the limits set; false when out of memory (with its message).
bool createReader(MemoryInput* job, png_structp& png, png_infop& info) {
    png = png_create_read_struct(PNG_LIBPNG_VER_STRING, job, readError, readWarning);
    info = png ? png_create_info_struct(png) : nullptr;
    if (info) return true;
    png_destroy_read_struct(&png, nullptr, nullptr);
    std::snprintf(job->error, sizeof job->error, "Not enough memory to read the PNG file");
    return false;
}

// Reads the header and turns every colour type into 8-bit R,G,B, or R,G,B,A when the file has
// transparency. Called inside the caller's setjmp boundary, which libpng's errors jump to.
Header readHeader(MemoryInput* job, png_structp png, png_infop info) {
    Header h;
    int bitDepth = 0, colorType = 0;
    png_set_read_fn(png, job, readFromMemory);
    setLimits(png);
    png_read_info(png, info);
    png_get_IHDR(png, info, &h.width, &h.height, &bitDepth, &colorType, &h.interlace, nullptr, nullptr);
    if (bitDepth == 16)
        png_set_scale_16(png); // rounds as Qt's 16-to-8-bit conversion does, where strip_16 truncates
    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
    h.alpha = (colorType & PNG_COLOR_MASK_ALPHA) != 0;
    if (png_get_valid(png, info, PNG_INFO_tRNS)) {
        png_set_tRNS_to_alpha(png);
        h.alpha = true;
    }
    if (!(colorType & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(png);
    return h;
}

// Widens R,G,B bytes read into the tail of the row (from byte `width` on) to 0xffRRGGBB from its start.
// Pixel x is read at width + 3x before it is written at 4x, which stays behind every later read; one pass
// does what png_set_bgr and png_set_filler would do in two, the bulk of the reader's own cost.
void widenRgbRow(std::uint8_t* row, int width) {
    const std::uint8_t* in = row + width;
    auto* out = reinterpret_cast<std::uint32_t*>(row);
    for (int x = 0; x < width; ++x, in += 3)
        out[x] = 0xff000000u | std::uint32_t(in[0]) << 16 | std::uint32_t(in[1]) << 8 | in[2];
}

// The setjmp boundary of the reader. Returns false on a fatal error or cancel (details in `job`).
bool readPng(ReadJob* job) {
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_uint_32 width = 0, height = 0;
    int interlace = 0, passes = 1;
    std::uint8_t* first = nullptr;
    long long stride = 0;
    Header header;

    if (!createReader(job, png, info)) return false;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    header = readHeader(job, png, info);
    width = header.width, height = header.height, interlace = header.interlace;
    job->fileWidth = int(width);
    job->fileHeight = int(height);
    job->alpha = header.alpha;
    // The rows are turned into 0xffRRGGBB after libpng hands them over, except in interlaced opaque files,
    // where libpng merges each pass into the row and so must get it in the final layout.
    job->packedRgb = !job->alpha && interlace == PNG_INTERLACE_NONE;
    if (!job->alpha && !job->packedRgb) {
        png_set_bgr(png);
        png_set_filler(png, 0xff, PNG_FILLER_AFTER);
    }
    passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != png_size_t(width) * (job->packedRgb ? 3 : 4))
        png_error(png, "Unexpected PNG row layout");

    first = job->allocate(job->owner, width, height, &stride);
    if (!first) {
        job->refused = true;
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    job->interlaced = passes > 1;
    if (job->interlaced) // each pass fills in some pixels; the rest must read as white until then
        for (png_uint_32 y = 0; y < height; ++y)
            std::memset(first + stride * y, 0xff, std::size_t(width) * 4);

    const long long total = (long long)height * passes;
    for (int pass = 0; pass < passes; ++pass) {
        job->rowsDone = 0;
        for (png_uint_32 y = 0; y < height; ++y) {
            std::uint8_t* row = first + stride * y;
            if (job->packedRgb) {
                png_read_row(png, row + width, nullptr);
                widenRgbRow(row, int(width));
            } else {
                png_read_row(png, row, nullptr);
                if (job->alpha && !job->interlaced) compositeOntoWhite(row, int(width));
            }
            job->rowsDone = int(y + 1);
            if (job->progress && job->progress(job->owner, (long long)pass * height + y + 1, total)) {
                job->cancelled = true;
                png_destroy_read_struct(&png, &info, nullptr);
                return false;
            }
        }
    }
    job->complete = true;
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

struct ReadOwner {
    QImage image;
    QString refusal;
    RowProgress* progress;
};

std::uint8_t* allocateFor(void* owner, long long width, long long height, long long* stride) {
    auto* o = static_cast<ReadOwner*>(owner);
    o->image = allocatePicture(width, height, QImage::Format_RGB32, o->refusal);
    if (o->image.isNull()) return nullptr;
    *stride = o->image.bytesPerLine();
    return o->image.bits();
}

bool progressFor(void* owner, long long done, long long total) {
    return static_cast<ReadOwner*>(owner)->progress->step(done * 100 / total);
}

Decoded decodeLibpng(std::span<const std::uint8_t> data, const DecodeOptions& options) {
    Decoded result;
    RowProgress progress(options.progress, 100);
    ReadOwner owner{{}, {}, &progress};
    ReadJob job;
    job.data = data.data();
    job.size = data.size();
    job.owner = &owner;
    job.allocate = allocateFor;
    job.progress = options.progress ? progressFor : nullptr;

    const bool ok = readPng(&job);
    result.fileWidth = job.fileWidth;
    result.fileHeight = job.fileHeight;
    if (job.refused) {
        result.error = owner.refusal;
        return result;
    }
    result.image = owner.image;
    QImage& image = result.image;
    if (image.isNull()) {
        result.error = QString::fromLocal8Bit(job.error);
        return result;
    }
    // Interlaced rows are only final after the last pass, so they are composited here, also when the
    // read stopped early (the white pre-fill is opaque, so it passes through unchanged).
    if (job.alpha && job.interlaced)
        for (int y = 0; y < image.height(); ++y)
            compositeOntoWhite(image.scanLine(y), image.width());
    if (!ok && !job.complete && !job.interlaced)
        for (int y = job.rowsDone; y < image.height(); ++y)
            std::memset(image.scanLine(y), 0xff, std::size_t(image.bytesPerLine()));
    if (job.cancelled) {
        // As with JPEG, a cancelled read keeps the rows (or passes) decoded so far.
        result.cancelled = true;
        result.error = cancelledMessage();
    } else if (!ok) {
        result.error = QString::fromLocal8Bit(job.error);
    }
    return result;
}

// ---- rows to a sink through libpng

struct RowsJob : MemoryInput {
    RowSink* sink;
    RowProgress* progress;
    std::uint8_t* row = nullptr; // the row buffer (4 bytes a pixel), owned by the caller
    std::uint8_t* (*allocateRow)(void* owner, std::size_t pixels);
    void* owner;
    int fileWidth = 0, fileHeight = 0;
    int rowsDone = 0;
    bool complete = false;
    bool cancelled = false;
};

// The picture-size limits, which a picture's allocation checks on the other path.
bool refusedSize(RowsJob* job, png_uint_32 width, png_uint_32 height) {
    const QString refusal = checkDimensions(width, height);
    if (refusal.isEmpty()) return false;
    std::snprintf(job->error, sizeof job->error, "%s", refusal.toLocal8Bit().constData());
    return true;
}

// The setjmp boundary of the sink reader. Rows go to the sink as they are decoded; an interlaced file's
// passes are handed over as they are stored (each a sparse grid of the picture's pixels), so no pass needs
// the picture to exist. Returns false on a fatal error or cancel.
bool readPngRows(RowsJob* job) {
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_uint_32 width = 0, height = 0;
    int interlace = 0;
    bool alpha = false;
    Header header;
    if (!createReader(job, png, info)) return false;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    header = readHeader(job, png, info);
    width = header.width, height = header.height, interlace = header.interlace, alpha = header.alpha;
    job->fileWidth = int(width);
    job->fileHeight = int(height);
    if (refusedSize(job, width, height)) png_longjmp(png, 1);
    // Opaque rows stay R,G,B: no filler pass, and the sink reads three bytes a pixel.
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != png_size_t(width) * (alpha ? 4 : 3))
        png_error(png, "Unexpected PNG row layout");
    job->row = job->allocateRow(job->owner, width);
    if (!job->row) png_error(png, "Not enough memory to read the PNG file");
    if (QString refusal; !job->sink->begin(int(width), int(height), qRgb(255, 255, 255), refusal)) {
        std::snprintf(job->error, sizeof job->error, "%s", refusal.toLocal8Bit().constData());
        png_longjmp(png, 1);
    }
    // Without interlace handling libpng gives each pass's rows as they are stored, passes without pixels
    // skipped; a file that is not interlaced is one pass of every row.
    const bool whole = interlace == PNG_INTERLACE_NONE;
    long long total = whole ? (long long)height : 0, done = 0;
    for (int pass = 0; !whole && pass < 7; ++pass)
        if (PNG_PASS_COLS(width, pass) != 0) total += PNG_PASS_ROWS(height, pass);
    for (int pass = 0; pass < (whole ? 1 : 7); ++pass) {
        const png_uint_32 columns = whole ? width : PNG_PASS_COLS(width, pass);
        const png_uint_32 rows = whole ? height : PNG_PASS_ROWS(height, pass);
        if (columns == 0 || rows == 0) continue;
        for (png_uint_32 r = 0; r < rows; ++r) {
            png_read_row(png, job->row, nullptr);
            if (alpha) compositeOntoWhite(job->row, int(columns));
            if (whole)
                job->sink->pixels(int(r), 0, 1, int(columns), job->row, alpha ? 4 : 3, alpha);
            else
                job->sink->pixels(int(PNG_ROW_FROM_PASS_ROW(r, pass)), int(PNG_PASS_START_COL(pass)),
                                  1 << PNG_PASS_COL_SHIFT(pass), int(columns), job->row, alpha ? 4 : 3,
                                  alpha);
            ++job->rowsDone;
            if (job->progress->step(++done * 100 / total)) {
                job->cancelled = true;
                png_destroy_read_struct(&png, &info, nullptr);
                return false;
            }
        }
    }
    job->complete = true;
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

std::uint8_t* allocateRowFor(void* owner, std::size_t pixels) {
    auto* row = static_cast<std::vector<std::uint8_t>*>(owner);
    try {
        row->resize(pixels * 4);
    } catch (...) {
        return nullptr;
    }
    return row->data();
}

Decoded decodeLibpngRows(std::span<const std::uint8_t> data, const DecodeOptions& options) {
    Decoded result;
    RowProgress progress(options.progress, 100);
    std::vector<std::uint8_t> row;
    RowsJob job;
    job.data = data.data();
    job.size = data.size();
    job.sink = options.rows;
    job.progress = &progress;
    job.allocateRow = allocateRowFor;
    job.owner = &row;
    const bool ok = readPngRows(&job);
    result.fileWidth = job.fileWidth;
    result.fileHeight = job.fileHeight;
    if (job.cancelled) {
        result.cancelled = true;
        result.error = cancelledMessage();
    } else if (!ok) {
        result.error = QString::fromLocal8Bit(job.error);
    }
    return result;
}

// The common layouts go the direct way, for a sink as for a whole picture; the rest, and every damaged
// file, through libpng.
Decoded decodePixels(std::span<const std::uint8_t> data, const DecodeOptions& options) {
    if (options.rows) {
        Decoded result;
        if (png::decodeDirectRows(data, options, result)) return result;
        return decodeLibpngRows(data, options);
    }
    Decoded result;
    int reported = 0;
    DecodeOptions direct = options;
    if (options.progress)
        direct.progress = [&](int percent) {
            reported = percent;
            return options.progress(percent);
        };
    if (png::decodeDirect(data, direct, result)) return result;
    // A fault found part-way through the rows: libpng starts again from the top, and its reports up to
    // where the direct reader got are not shown again, so the bar never moves backwards.
    DecodeOptions rest = options;
    if (options.progress && reported > 0)
        rest.progress = [&](int percent) { return percent > reported && options.progress(percent); };
    return decodeLibpng(data, rest);
}

Decoded decode(std::span<const std::uint8_t> data, const DecodeOptions& options) {
    Decoded result = decodePixels(data, options);
    if (!result.image.isNull() || (options.rows && result.error.isEmpty()))
        attachIccProfile(result, png::colorProfile(data));
    return result;
}

} // namespace

Decoded png::decodeWithLibpng(std::span<const std::uint8_t> data, const DecodeOptions& options) {
    return decodeLibpng(data, options);
}

// The writer lives in png_write.cpp.
QString encodePng(const QImage& image, QIODevice& out, const EncodeOptions& options);

// The Save dialog's filter has never had a line for PNG of its own; PNG is among all formats there.
const Codec kPngCodec{".PNG", "PNG", "Portable Network graphics", decode, encodePng, true, 1, 24, false};
} // namespace ip
