// JPEG reader and writer on libjpeg-turbo.
//
// libjpeg reports fatal errors by calling error_exit, which must not return; we longjmp out of it. A longjmp
// skips destructors, so every libjpeg call lives in one C-style function per direction (readJpeg, writeJpeg)
// whose locals are all trivially destructible. Anything with a destructor (the sink the rows go to, the
// progress callback, QString messages) lives in the C++ caller and is reached through plain function
// pointers that always return normally before libjpeg can jump.
#include "../colorprofile.h"
#include "../io/boxreduce.h"
#include "../io/picturesink.h"
#include "device_writer.h"
#include "pixel_rows.h"
#include "registry.h"

#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio> // jpeglib.h needs FILE and size_t declared first
#include <cstring>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

namespace ip {
namespace {

static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN,
              "JCS_EXT_BGRA matches Format_RGB32 only on little-endian machines");

const QString kCancelled = cancelledMessage();

constexpr std::size_t kWriteChunk = 64 * 1024;

// The state shared across the setjmp boundary: plain data and C function pointers only.
struct ReadJob {
    const std::uint8_t* data;
    unsigned long size;
    void* owner;
    // Begins the owner's sink once the picture's size is known; false after recording a refusal in the owner.
    bool (*begin)(void* owner, long long width, long long height);
    // Where row y is decoded, and its handing over once it is.
    std::uint8_t* (*rowBuffer)(void* owner, long long y);
    void (*row)(void* owner, long long y, const std::uint8_t* pixels);
    // Percent-style progress: returns true when the caller wants to stop.
    bool (*progress)(void* owner, int phase, long long done, long long total) = nullptr;
    bool headerOnly = false; // read the header only
    int minWidth = 0;        // > 0: decode at the smallest DCT scale giving at least this size
    int minHeight = 0;

    int fileWidth = 0, fileHeight = 0;
    int rowsDone = 0;     // rows handed over, decoded (or grey-filled by libjpeg)
    bool refused = false; // begin() said no; its message is in the owner
    bool cancelled = false;
    bool inInputPass = false; // jpeg_start_decompress is absorbing a multi-scan file
    int scanCharged = 0;      // the last scan whose blocks were charged to `work`
    bool limited = false;     // refused by a bound of io/limits.h, before any row was made
    WorkBudget work;
    char error[JMSG_LENGTH_MAX] = {};
    char warning[JMSG_LENGTH_MAX] = {}; // first warning that means pixels were lost
    std::jmp_buf jump;
};

enum Phase { InputPass = 0, OutputPass = 1 };

struct ReadErrorMgr {
    jpeg_error_mgr pub; // first, so libjpeg's pointer converts to ours
    jpeg_progress_mgr progress;
    ReadJob* job;
};

extern "C" void readErrorExit(j_common_ptr cinfo) {
    auto* mgr = reinterpret_cast<ReadErrorMgr*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, mgr->job->error);
    std::longjmp(mgr->job->jump, 1);
}

extern "C" void readEmitMessage(j_common_ptr cinfo, int level) {
    if (level >= 0) return; // trace messages
    auto* mgr = reinterpret_cast<ReadErrorMgr*>(cinfo->err);
    // Only warnings that mean wrong or missing pixels become the reader's message; "extraneous bytes
    // before marker" and unknown JFIF revisions leave a correct picture.
    switch (cinfo->err->msg_code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_BOGUS_PROGRESSION:
        if (mgr->job->warning[0] == '\0') (*cinfo->err->format_message)(cinfo, mgr->job->warning);
        break;
    default:
        break;
    }
}

void tooMuchWork(char* error, std::size_t size, int scan, unsigned long bytes) {
    std::snprintf(
        error, size,
        "JPEG file asks for more decoding than its size explains (%d scans over the whole picture in "
        "%lu bytes)",
        scan, bytes);
}

// Called before every band of rows a scan decodes: a new scan is charged its blocks before any is visited,
// so a file past its allowance stops at the start of the first scan it cannot pay for.
extern "C" void readProgressMonitor(j_common_ptr cinfo) {
    auto* mgr = reinterpret_cast<ReadErrorMgr*>(cinfo->err);
    ReadJob* job = mgr->job;
    auto* dinfo = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (dinfo->input_scan_number > kMaxJpegScans) {
        std::snprintf(job->error, sizeof job->error, "JPEG file has more than %d scans", kMaxJpegScans);
        job->limited = true;
        std::longjmp(job->jump, 1);
    }
    if (dinfo->input_scan_number != job->scanCharged) {
        job->scanCharged = dinfo->input_scan_number;
        long long blocks = 0;
        for (int i = 0; i < dinfo->comps_in_scan; ++i)
            blocks += (long long)dinfo->cur_comp_info[i]->width_in_blocks *
                      dinfo->cur_comp_info[i]->height_in_blocks;
        if (!job->work.charge(blocks)) {
            tooMuchWork(job->error, sizeof job->error, dinfo->input_scan_number, job->size);
            job->limited = true;
            std::longjmp(job->jump, 1);
        }
    }
    // Multi-scan files are decoded entirely inside jpeg_start_decompress, so that is where a user waits
    // and where cancelling must be heard.
    if (job->inInputPass && job->progress) {
        const jpeg_progress_mgr* p = &mgr->progress;
        const long long limit = p->pass_limit > 0 ? p->pass_limit : 1;
        const long long done = p->pass_counter < limit ? p->pass_counter : limit;
        if (job->progress(job->owner, InputPass, done, limit)) {
            job->cancelled = true;
            std::longjmp(job->jump, 1);
        }
    }
}

unsigned read16(const std::uint8_t* p, bool big) {
    return big ? unsigned(p[0]) << 8 | p[1] : unsigned(p[1]) << 8 | p[0];
}
unsigned long read32(const std::uint8_t* p, bool big) {
    return big ? (unsigned long)p[0] << 24 | (unsigned long)p[1] << 16 | (unsigned long)p[2] << 8 | p[3]
               : (unsigned long)p[3] << 24 | (unsigned long)p[2] << 16 | (unsigned long)p[1] << 8 | p[0];
}

// Calls `segment(marker, body)` for each marker segment before the first scan, in the file's order, until
// it returns false. Only the file's own bytes are read (libjpeg's saved markers are copies, so an offset
// into one says nothing about the file); a length past the end stops the walk.
template <typename Segment> void forEachHeaderSegment(std::span<const std::uint8_t> data, Segment&& segment) {
    const std::uint8_t* d = data.data();
    const std::size_t size = data.size();
    std::size_t i = 2;
    while (i + 4 <= size && d[i] == 0xff) {
        const std::uint8_t marker = d[i + 1];
        if (marker == 0xff || marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {
            i += marker == 0xff ? 1 : 2;
            continue;
        }
        if (marker == 0xda || marker == 0xd9) break; // the picture's data: no header segment beyond here
        const std::size_t length = std::size_t(d[i + 2]) << 8 | d[i + 3];
        if (length < 2 || length > size - i - 2) break;
        const std::span<const std::uint8_t> body = data.subspan(i + 4, length - 2);
        i += 2 + length;
        if (!segment(marker, body)) break;
    }
}

// The JPEG thumbnail of an APP1 "Exif" segment (IFD1's JPEGInterchangeFormat tags) as a part of `data`;
// empty when the file has none. Every offset is checked before it is followed.
std::span<const std::uint8_t> exifThumbnail(std::span<const std::uint8_t> data) {
    std::span<const std::uint8_t> found;
    forEachHeaderSegment(data, [&](std::uint8_t marker, std::span<const std::uint8_t> body) {
        const std::uint8_t* seg = body.data();
        const unsigned long n = body.size();
        if (marker != 0xe1 || n < 14 || std::memcmp(seg, "Exif\0\0", 6) != 0) return true;
        const std::uint8_t* tiff = seg + 6;
        const unsigned long t = n - 6;
        bool big;
        if (tiff[0] == 'M' && tiff[1] == 'M')
            big = true;
        else if (tiff[0] == 'I' && tiff[1] == 'I')
            big = false;
        else
            return true;
        const unsigned long ifd0 = read32(tiff + 4, big);
        if (ifd0 > t || t - ifd0 < 2) return true;
        const unsigned long count0 = read16(tiff + ifd0, big);
        const unsigned long next = ifd0 + 2 + count0 * 12;
        if (next > t || t - next < 4) return true;
        const unsigned long ifd1 = read32(tiff + next, big);
        if (ifd1 == 0 || ifd1 > t || t - ifd1 < 2) return true;
        const unsigned long count1 = read16(tiff + ifd1, big);
        if ((t - ifd1 - 2) / 12 < count1) return true;
        unsigned long offset = 0, bytes = 0;
        for (unsigned long e = 0; e < count1; ++e) {
            const std::uint8_t* entry = tiff + ifd1 + 2 + e * 12;
            const unsigned tag = read16(entry, big), type = read16(entry + 2, big);
            const unsigned long value = type == 3 ? read16(entry + 8, big) : read32(entry + 8, big);
            if (tag == 0x0201) offset = value;
            if (tag == 0x0202) bytes = value;
        }
        if (offset == 0 || bytes == 0 || offset > t || bytes > t - offset) return true;
        found = data.subspan(std::size_t(tiff + offset - data.data()), bytes);
        return false;
    });
    return found;
}

// The ICC profile of the APP2 "ICC_PROFILE" segments, joined in their sequence numbers' order; empty when
// there is none or the set is inconsistent (a chunk missing, repeated or numbered past the count), which
// the reader then ignores rather than guess.
QByteArray iccProfile(std::span<const std::uint8_t> data) {
    std::span<const std::uint8_t> chunks[256];
    int count = 0, found = 0;
    std::size_t total = 0;
    bool broken = false;
    forEachHeaderSegment(data, [&](std::uint8_t marker, std::span<const std::uint8_t> body) {
        if (marker != 0xe2 || body.size() < 14 || std::memcmp(body.data(), "ICC_PROFILE\0", 12) != 0)
            return true;
        const int sequence = body[12], of = body[13];
        broken = of == 0 || sequence == 0 || sequence > of || (count != 0 && of != count) ||
                 !chunks[sequence].empty() || (total += body.size() - 14) > kMaxIccProfileBytes;
        count = of;
        if (!broken) {
            chunks[sequence] = body.subspan(14);
            ++found;
        }
        return !broken;
    });
    if (broken || found == 0 || found != count) return {};
    QByteArray profile;
    profile.reserve(qsizetype(total));
    for (int c = 1; c <= count; ++c)
        profile.append(reinterpret_cast<const char*>(chunks[c].data()), qsizetype(chunks[c].size()));
    return profile;
}

// The scans' work, charged as readProgressMonitor() charges it, from the markers alone: a file that runs out
// of its allowance is refused before libjpeg allocates its coefficient store, which for a large progressive
// picture costs more than the scans it would get to decode. The walk costs a look at every 0xFF byte.
// Returns the refusal (with the frame's size in `width` and `height`), or an empty string; what it cannot
// follow it leaves to libjpeg.
QString walkScans(std::span<const std::uint8_t> data, int& width, int& height) {
    const std::uint8_t* d = data.data();
    const std::size_t size = data.size();
    if (size < 4 || d[0] != 0xff || d[1] != 0xd8) return {};
    long long blocksOf[256] = {};
    WorkBudget work;
    bool frame = false;
    int scans = 0;
    std::size_t i = 2;
    while (i + 4 <= size) {
        if (d[i] != 0xff) {
            // Entropy-coded data: on to the next 0xFF.
            const void* next = std::memchr(d + i, 0xff, size - i);
            if (!next) break;
            i = std::size_t(static_cast<const std::uint8_t*>(next) - d);
            continue;
        }
        const std::uint8_t marker = d[i + 1];
        if (marker == 0xff) {
            ++i;
            continue;
        }
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xd0 && marker <= 0xd8)) {
            i += 2;
            continue;
        }
        if (marker == 0xd9) break;
        const std::size_t length = std::size_t(d[i + 2]) << 8 | d[i + 3];
        if (length < 2 || length > size - i - 2) break;
        const std::uint8_t* seg = d + i + 4;
        const std::size_t segLength = length - 2;
        const bool sof =
            marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
        if (sof && !frame && segLength >= 6) {
            height = seg[1] << 8 | seg[2];
            width = seg[3] << 8 | seg[4];
            const int count = seg[5];
            if (segLength < std::size_t(6 + 3 * count)) break;
            int hMax = 1, vMax = 1;
            for (int c = 0; c < count; ++c) {
                hMax = std::max(hMax, seg[7 + 3 * c] >> 4);
                vMax = std::max(vMax, seg[7 + 3 * c] & 15);
            }
            long long total = 0;
            for (int c = 0; c < count; ++c) {
                const int h = std::max(1, seg[7 + 3 * c] >> 4), v = std::max(1, seg[7 + 3 * c] & 15);
                const long long blocks = ((width * h + 8LL * hMax - 1) / (8LL * hMax)) *
                                         ((height * v + 8LL * vMax - 1) / (8LL * vMax));
                blocksOf[seg[6 + 3 * c]] = blocks;
                total += blocks;
            }
            work = jpegScanBudget(total, size);
            frame = true;
        } else if (marker == 0xda && frame && segLength >= 1) {
            const int count = seg[0];
            if (segLength < std::size_t(1 + 2 * count)) break;
            long long blocks = 0;
            for (int c = 0; c < count; ++c)
                blocks += blocksOf[seg[1 + 2 * c]];
            if (++scans > kMaxJpegScans)
                return QStringLiteral("JPEG file has more than %1 scans").arg(kMaxJpegScans);
            if (!work.charge(blocks)) {
                char message[JMSG_LENGTH_MAX];
                tooMuchWork(message, sizeof message, scans, (unsigned long)size);
                return QString::fromLatin1(message);
            }
        }
        i += 2 + length;
    }
    return {};
}

// The setjmp boundary of the reader. Returns false on a fatal error or cancel (details in `job`).
bool readJpeg(ReadJob* job) {
    jpeg_decompress_struct cinfo;
    ReadErrorMgr err;
    long long blocks = 0;
    bool cmyk = false;
    JSAMPLE* cmykRow = nullptr; // CMYK files need a conversion row; libjpeg owns its memory

    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = readErrorExit;
    err.pub.emit_message = readEmitMessage;
    err.job = job;
    if (setjmp(job->jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    cinfo.mem->max_memory_to_use = kMaxLibjpegMemory;
    err.progress.progress_monitor = readProgressMonitor;
    cinfo.progress = &err.progress;
    jpeg_mem_src(&cinfo, job->data, job->size);
    jpeg_read_header(&cinfo, TRUE);
    job->fileWidth = int(cinfo.image_width);
    job->fileHeight = int(cinfo.image_height);
    if (job->headerOnly) {
        jpeg_destroy_decompress(&cinfo);
        return true;
    }
    for (int i = 0; i < cinfo.num_components; ++i)
        blocks += (long long)cinfo.comp_info[i].width_in_blocks * cinfo.comp_info[i].height_in_blocks;
    job->work = jpegScanBudget(blocks, job->size);

    cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA; // BGRA writes 0xff into the alpha byte
    cinfo.dct_method = JDCT_ISLOW;
    if (job->minWidth > 0) {
        // The smallest of libjpeg-turbo's scales n/8 that still gives at least the size asked for.
        cinfo.scale_denom = 8;
        for (unsigned num = 1; num <= 8; ++num) {
            cinfo.scale_num = num;
            jpeg_calc_output_dimensions(&cinfo);
            if (int(cinfo.output_width) >= job->minWidth && int(cinfo.output_height) >= job->minHeight) break;
        }
        cinfo.do_fancy_upsampling = FALSE; // halves the upsampling cost; invisible after the reduction
    }
    jpeg_calc_output_dimensions(&cinfo);

    // Before jpeg_start_decompress, which allocates libjpeg's buffers for the whole image.
    if (!job->begin(job->owner, cinfo.output_width, cinfo.output_height)) {
        job->refused = true;
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    job->inInputPass = cinfo.progressive_mode || jpeg_has_multiple_scans(&cinfo);
    jpeg_start_decompress(&cinfo);
    job->inInputPass = false;
    if (cmyk)
        cmykRow = static_cast<JSAMPLE*>((*cinfo.mem->alloc_small)(
            reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE, std::size_t(cinfo.output_width) * 4));

    while (cinfo.output_scanline < cinfo.output_height) {
        std::uint8_t* row = job->rowBuffer(job->owner, cinfo.output_scanline);
        JSAMPROW target = cmyk ? cmykRow : row;
        if (jpeg_read_scanlines(&cinfo, &target, 1) != 1)
            break; // cannot happen with a memory source, but never spin
        if (cmyk)
            cmykRowToRgb32(cmykRow, reinterpret_cast<std::uint32_t*>(row), int(cinfo.output_width),
                           cinfo.saw_Adobe_marker);
        job->row(job->owner, cinfo.output_scanline - 1, row);
        job->rowsDone = int(cinfo.output_scanline);
        if (job->progress && job->progress(job->owner, OutputPass, job->rowsDone, cinfo.output_height)) {
            job->cancelled = true;
            jpeg_abort_decompress(&cinfo);
            jpeg_destroy_decompress(&cinfo);
            return false;
        }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

struct ReadOwner {
    RowSink* sink = nullptr;
    QString refusal;
    bool began = false;
    bool multiScan = false;
    RowProgress* progress = nullptr;
};

// Rows never handed over are white, not grey, so a cancelled or broken picture is visibly incomplete.
bool beginFor(void* owner, long long width, long long height) {
    auto* o = static_cast<ReadOwner*>(owner);
    o->refusal = checkDimensions(width, height);
    o->began =
        o->refusal.isEmpty() && o->sink->begin(int(width), int(height), qRgb(255, 255, 255), o->refusal);
    return o->began;
}

std::uint8_t* rowBufferFor(void* owner, long long y) {
    return reinterpret_cast<std::uint8_t*>(static_cast<ReadOwner*>(owner)->sink->rowBuffer(int(y)));
}

void rowFor(void* owner, long long y, const std::uint8_t* pixels) {
    static_cast<ReadOwner*>(owner)->sink->row(int(y), reinterpret_cast<const QRgb*>(pixels));
}

bool progressFor(void* owner, int phase, long long done, long long total) {
    auto* o = static_cast<ReadOwner*>(owner);
    // A multi-scan file spends most of its time absorbing scans, so that phase gets the first half.
    if (phase == InputPass) {
        o->multiScan = true;
        return o->progress->step(done * 50 / total);
    }
    const long long from = o->multiScan ? 50 : 0;
    return o->progress->step(from + done * (100 - from) / total);
}

ReadJob jobFor(std::span<const std::uint8_t> data, void* owner) {
    ReadJob job;
    job.data = data.data();
    job.size = static_cast<unsigned long>(data.size());
    job.owner = owner;
    job.begin = beginFor;
    job.rowBuffer = rowBufferFor;
    job.row = rowFor;
    return job;
}

// The picture at full size, or, with `atLeast`, at the smallest DCT scale that gives it, into `sink`.
// `shown`: whether what the sink took is worth showing: not when a limit refused the file, nor when a
// reduction failed before its first row.
Decoded decodeAt(std::span<const std::uint8_t> data, const DecodeOptions& options, RowSink& sink, bool& shown,
                 QSize atLeast) {
    Decoded result;
    ReadOwner owner;
    owner.sink = &sink;
    RowProgress progress(options.progress, 100);
    owner.progress = &progress;
    shown = false;
    if (data.size() > 0xffffffffu) {
        result.error = QStringLiteral("JPEG file too large");
        return result;
    }
    if (QString refusal = walkScans(data, result.fileWidth, result.fileHeight); !refusal.isEmpty()) {
        result.error = refusal;
        return result;
    }
    ReadJob job = jobFor(data, &owner);
    job.progress = options.progress ? progressFor : nullptr;
    job.minWidth = atLeast.width();
    job.minHeight = atLeast.height();

    const bool complete = readJpeg(&job);
    result.fileWidth = job.fileWidth;
    result.fileHeight = job.fileHeight;
    if (job.refused) {
        result.error = owner.refusal;
        return result;
    }
    shown = owner.began;
    if (complete) {
        // libjpeg carried on past the fault (filling grey); the picture is whole but not all of it is real.
        result.error = QString::fromLocal8Bit(job.warning);
        return result;
    }
    if (job.cancelled) {
        // A cancelled read keeps what was decoded so far: the caller may show it or drop it, but never has to
        // decode again just to show the top of the picture.
        result.cancelled = true;
        result.error = kCancelled;
    } else {
        result.error = QString::fromLocal8Bit(job.error);
        // A file refused by a limit shows nothing, and so does a reduction that failed before its first row.
        if (job.limited || (atLeast.isValid() && job.rowsDone == 0)) shown = false;
    }
    return result;
}

// The same into `rows`, or when that is null into a picture sink whose picture becomes the result's image.
Decoded decodeInto(std::span<const std::uint8_t> data, const DecodeOptions& options, RowSink* rows,
                   QSize atLeast = {}) {
    PictureSink picture;
    bool shown = false;
    Decoded result = decodeAt(data, options, rows ? *rows : picture, shown, atLeast);
    if (!rows && shown) result.image = picture.take();
    return result;
}

// A thumbnail's picture: at the smallest DCT scale that still gives the reduction's size (at most an
// eighth of each side more), or the file's EXIF thumbnail when that is as large and shows the same frame.
Decoded decodeReduced(std::span<const std::uint8_t> data, const DecodeOptions& options) {
    if (data.size() > 0xffffffffu) return decodeInto(data, options, nullptr);
    ReadOwner none;
    ReadJob header = jobFor(data, &none);
    header.headerOnly = true;
    if (!readJpeg(&header) || header.fileWidth <= 0 || header.fileHeight <= 0) {
        Decoded refused;
        refused.error = QString::fromLocal8Bit(header.error);
        if (refused.error.isEmpty()) refused.error = QStringLiteral("Not a JPEG file");
        return refused;
    }
    const int width = header.fileWidth, height = header.fileHeight;
    // The picture's own size is held to the limits, as on the whole path, however small it is decoded.
    if (QString refusal = checkDimensions(width, height); !refusal.isEmpty()) {
        Decoded refused;
        refused.fileWidth = width;
        refused.fileHeight = height;
        refused.error = refusal;
        return refused;
    }
    const QSize atLeast = reductionTarget(QSize(width, height), options.reduceFor);
    if (const auto exif = exifThumbnail(data); !exif.empty()) {
        // The embedded thumbnail serves only when it is large enough and shows the same frame: cameras
        // often letterbox it to 4:3 or keep it unrotated.
        ReadJob thumb = jobFor(exif, &none);
        thumb.headerOnly = true;
        if (readJpeg(&thumb) && thumb.fileWidth >= atLeast.width() && thumb.fileHeight >= atLeast.height() &&
            thumb.fileWidth <= width && thumb.fileHeight <= height &&
            std::abs(double(thumb.fileWidth) / thumb.fileHeight - double(width) / height) <
                0.01 * double(width) / height) {
            Decoded embedded = decodeInto(exif, options, nullptr, atLeast);
            if (!embedded.image.isNull() || embedded.cancelled) {
                embedded.fileWidth = width;
                embedded.fileHeight = height;
                return embedded;
            }
        }
    }
    return decodeInto(data, options, nullptr, atLeast);
}

Decoded decode(std::span<const std::uint8_t> data, const DecodeOptions& options) {
    // A reduction is a smaller picture of the reader's own; the whole picture goes to the caller's rows when
    // there are any.
    const bool whole = options.reduceFor.isEmpty();
    Decoded result = whole ? decodeInto(data, options, options.rows) : decodeReduced(data, options);
    if (!result.image.isNull() || (whole && options.rows && result.error.isEmpty()))
        attachIccProfile(result, iccProfile(data));
    return result;
}

// --- writer -----------------------------------------------------------------------------------------------

struct WriteJob {
    const std::uint8_t* first;
    long long stride;
    int width, height;
    int quality, smoothing;
    const std::uint8_t* profile; // the picture's ICC profile, or null
    unsigned profileSize;
    void* owner;
    bool (*write)(void* owner, const std::uint8_t* data, std::size_t size); // false on a device error
    bool (*progress)(void* owner, long long done, long long total);
    JOCTET* buffer; // kWriteChunk bytes, owned by the caller
    bool cancelled = false;
    bool refused = false; // the device refused bytes: its own error string says why
    char error[JMSG_LENGTH_MAX] = {};
    std::jmp_buf jump;
};

struct WriteMgr {
    jpeg_error_mgr pub;
    jpeg_destination_mgr dest;
    WriteJob* job;
};

WriteMgr* writeMgrOf(j_compress_ptr cinfo) {
    return reinterpret_cast<WriteMgr*>(cinfo->err);
}

extern "C" void writeErrorExit(j_common_ptr cinfo) {
    auto* mgr = reinterpret_cast<WriteMgr*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, mgr->job->error);
    std::longjmp(mgr->job->jump, 1);
}

extern "C" void initDestination(j_compress_ptr cinfo) {
    WriteJob* job = writeMgrOf(cinfo)->job;
    cinfo->dest->next_output_byte = job->buffer;
    cinfo->dest->free_in_buffer = kWriteChunk;
}

void flushOrFail(j_compress_ptr cinfo, std::size_t size) {
    WriteJob* job = writeMgrOf(cinfo)->job;
    if (size > 0 && !job->write(job->owner, job->buffer, size)) {
        job->refused = true;
        std::longjmp(job->jump, 1);
    }
}

extern "C" boolean emptyOutputBuffer(j_compress_ptr cinfo) {
    flushOrFail(cinfo, kWriteChunk); // libjpeg calls this only with the whole buffer full
    initDestination(cinfo);
    return TRUE;
}

extern "C" void termDestination(j_compress_ptr cinfo) {
    flushOrFail(cinfo, kWriteChunk - cinfo->dest->free_in_buffer);
}

bool writeJpeg(WriteJob* job) {
    jpeg_compress_struct cinfo;
    WriteMgr mgr;
    JSAMPROW row = nullptr;

    cinfo.err = jpeg_std_error(&mgr.pub);
    mgr.pub.error_exit = writeErrorExit;
    mgr.job = job;
    if (setjmp(job->jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    mgr.dest.init_destination = initDestination;
    mgr.dest.empty_output_buffer = emptyOutputBuffer;
    mgr.dest.term_destination = termDestination;
    cinfo.dest = &mgr.dest;

    cinfo.image_width = JDIMENSION(job->width);
    cinfo.image_height = JDIMENSION(job->height);
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_EXT_BGRX; // RGB32 rows go in as they are
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, job->quality, TRUE);
    cinfo.smoothing_factor = job->smoothing;
    cinfo.optimize_coding = TRUE;
    cinfo.dct_method = JDCT_ISLOW;
    jpeg_start_compress(&cinfo, TRUE);
    // Split into as many APP2 segments as it needs, as readers expect (ICC.1 Annex B.4).
    if (job->profile) jpeg_write_icc_profile(&cinfo, job->profile, job->profileSize);
    while (cinfo.next_scanline < cinfo.image_height) {
        row = const_cast<JSAMPROW>(job->first + job->stride * cinfo.next_scanline);
        jpeg_write_scanlines(&cinfo, &row, 1);
        if (job->progress && job->progress(job->owner, cinfo.next_scanline, cinfo.image_height)) {
            job->cancelled = true;
            jpeg_abort_compress(&cinfo);
            jpeg_destroy_compress(&cinfo);
            return false;
        }
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

QString encode(const QImage& image, QIODevice& out, const EncodeOptions& options) {
    if (image.isNull()) return QStringLiteral("No image to save");
    if (image.width() > JPEG_MAX_DIMENSION || image.height() > JPEG_MAX_DIMENSION)
        return QStringLiteral("JPEG files cannot hold a %1 x %2 image")
            .arg(image.width())
            .arg(image.height());
    // JPEG is always written as 24-bit colour, whatever the picture's class.
    const QImage rgb =
        image.format() == QImage::Format_RGB32 ? image : image.convertToFormat(QImage::Format_RGB32);

    RowProgress progress(options.progress, 100);
    WriteOwner owner{&out, &progress};
    std::vector<JOCTET> buffer(kWriteChunk);
    WriteJob job;
    job.first = rgb.constBits();
    job.stride = rgb.bytesPerLine();
    job.width = rgb.width();
    job.height = rgb.height();
    job.quality = qBound(1, options.jpegQuality, 100);
    job.smoothing = qBound(0, options.jpegSmooth, 100);
    const QByteArray profile = iccProfileOf(image);
    job.profile = profile.isEmpty() ? nullptr : reinterpret_cast<const std::uint8_t*>(profile.constData());
    job.profileSize = unsigned(profile.size());
    job.owner = &owner;
    job.write = writeToDevice;
    job.progress = options.progress ? writeProgress : nullptr;
    job.buffer = buffer.data();
    if (writeJpeg(&job)) return {};
    if (job.cancelled) return kCancelled;
    if (job.refused) return out.errorString();
    return QString::fromLocal8Bit(job.error);
}

} // namespace
// JPEG holds true colour only.
const Codec kJpegCodec{".JPG", "JPEG", "JPEG File Interchange Format", decode, encode, false, 24, 24};
} // namespace ip
