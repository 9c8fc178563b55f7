// PNG reader: the common layouts through the direct reader (png_read.cpp), the rest on libpng 1.6. The
// writer lives in png_write.cpp.
//
// libpng reports errors by longjmp, so as with JPEG every libpng call sits in one C-style function
// (readPngRows) whose locals are trivially destructible; what has a destructor stays in the C++ caller.
//
// Colour: the pixels are the stored samples; libpng is told to skip gAMA, cHRM and iCCP, which
// png_color.cpp reads on its own into the picture's profile, applied only where the picture is drawn.
#include "../colorclass.h"
#include "../colorprofile.h"
#include "../io/picturesink.h"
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

// Every ancillary chunk libpng knows except tRNS, which the picture needs.
constexpr png_byte kIgnoredChunks[] = "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0"
                                      "sBIT\0sCAL\0sPLT\0sRGB\0sTER\0tEXt\0tIME\0zTXt";

// What the libpng reader shares across the setjmp boundary: the file's bytes and libpng's message.
struct MemoryInput {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos = 0;
    char error[256] = {};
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

// What the header says, once the transforms are set.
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

struct RowsJob : MemoryInput {
    RowSink* sink;
    RowProgress* progress;
    std::uint8_t* row = nullptr; // the row buffer (4 bytes a pixel), owned by the caller
    std::uint8_t* (*allocateRow)(void* owner, std::size_t pixels);
    void* owner;
    int fileWidth = 0, fileHeight = 0;
    int rowsDone = 0;
    bool began = false;
    bool complete = false;
    bool cancelled = false;
};

// The picture-size limits, which a picture sink's allocation checks as well, for a sink that makes none.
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
    job->began = true;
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

// `began`: whether the sink was begun, which a failure in the header stops short of.
Decoded decodeLibpng(std::span<const std::uint8_t> data, const DecodeOptions& options, RowSink& sink,
                     bool& began) {
    Decoded result;
    RowProgress progress(options.progress, 100);
    std::vector<std::uint8_t> row;
    RowsJob job;
    job.data = data.data();
    job.size = data.size();
    job.sink = &sink;
    job.progress = &progress;
    job.allocateRow = allocateRowFor;
    job.owner = &row;
    const bool ok = readPngRows(&job);
    began = job.began;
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

// The common layouts go the direct way, the rest, and every damaged file, through libpng; both into the
// caller's sink or a picture sink, whose picture is the result's unless libpng gave up before it began one
// (the direct reader's, begun for nothing, is then dropped).
Decoded decodePixels(std::span<const std::uint8_t> data, const DecodeOptions& options) {
    PictureSink picture;
    RowSink& sink = options.rows ? *options.rows : picture;
    Decoded result;
    int reported = 0;
    DecodeOptions direct = options;
    if (options.progress)
        direct.progress = [&](int percent) {
            reported = percent;
            return options.progress(percent);
        };
    if (png::decodeDirect(data, direct, sink, result)) {
        if (!options.rows) result.image = picture.take();
        return result;
    }
    // A fault found part-way through the rows: libpng starts again from the top, and its reports up to
    // where the direct reader got are not shown again, so the bar never moves backwards.
    DecodeOptions rest = options;
    if (options.progress && reported > 0)
        rest.progress = [&](int percent) { return percent > reported && options.progress(percent); };
    bool began = false;
    result = decodeLibpng(data, rest, sink, began);
    if (!options.rows && began) result.image = picture.take();
    return result;
}

Decoded decode(std::span<const std::uint8_t> data, const DecodeOptions& options) {
    Decoded result = decodePixels(data, options);
    if (!result.image.isNull() || (options.rows && result.error.isEmpty()))
        attachIccProfile(result, png::colorProfile(data));
    return result;
}

} // namespace

Decoded png::decodeWithLibpng(std::span<const std::uint8_t> data, const DecodeOptions& options) {
    PictureSink picture;
    bool began = false;
    Decoded result = decodeLibpng(data, options, options.rows ? *options.rows : picture, began);
    if (!options.rows && began) result.image = picture.take();
    return result;
}

// The writer lives in png_write.cpp.
QString encodePng(const QImage& image, QIODevice& out, const EncodeOptions& options);

// The Save dialog's filter has never had a line for PNG of its own; PNG is among all formats there.
const Codec kPngCodec{".PNG", "PNG", "Portable Network graphics", decode, encodePng, true, 1, 24, false};
} // namespace ip
