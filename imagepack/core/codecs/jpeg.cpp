// JPEG reader and writer on libjpeg-turbo.
//
// libjpeg reports fatal errors by calling error_exit, which must not return; we longjmp out of it. A longjmp
// skips destructors, so every libjpeg call lives in one C-style function per direction (readJpeg, writeJpeg)
// whose locals are all trivially destructible. Anything with a destructor (the QImage, the progress
// callback, QString messages) lives in the C++ caller and is reached through plain function pointers that
// always return normally before libjpeg can jump.
#include "pixel_rows.h"
#include "registry.h"

#include <QtEndian>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csetjmp>
#include <cstdio> // jpeglib.h needs FILE and size_t declared first
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

namespace ip {
namespace {

static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN,
              "JCS_EXT_BGRA matches Format_RGB32 only on little-endian machines");

// A progressive file may legally hold any number of scans, each of which costs a pass over the whole
// coefficient buffer. Real encoders write about ten; hostile files write thousands to stall the reader.
constexpr int kMaxScans = 500;
// What libjpeg may allocate besides our picture. The largest buffer is the whole-image coefficient store
// of a progressive or multi-scan file (2 bytes per sample), about 768 MiB for a 4:2:0 file at the pixel cap.
constexpr long kMaxLibjpegMemory = 768L << 20;
constexpr std::size_t kWriteChunk = 64 * 1024;
// A large single-scan picture is read by two decoders at once: this thread decodes the upper rows while
// another decodes the rest. Entropy decoding cannot start mid-file, so the lower decoder first runs through
// the upper rows' data without making pixels (about 57 % of the cost of decoding them); the upper share
// is what evens the two out.
constexpr double kUpperShare = 0.68;

// The state shared across the setjmp boundary: plain data and C function pointers only.
struct ReadJob {
    const std::uint8_t* data;
    unsigned long size;
    void* owner;
    // Makes the picture once the header is known; false after recording a refusal in the owner. Rows
    // are then asked for `*batch` at a time at most.
    bool (*allocate)(void* owner, long long width, long long height, int* batch);
    // Room for rows [y, y + count), `*stride` bytes apart.
    std::uint8_t* (*rows)(void* owner, int y, int count, long long* stride);
    // Rows [y, y + count) are final; false after recording a refusal in the owner.
    bool (*commit)(void* owner, int y, int count);
    // Percent-style progress: returns true when the caller wants to stop.
    bool (*progress)(void* owner, int phase, long long done, long long total);
    // Hands the rows from `top` down to a second decoder; false when it could not start. Null: one decoder.
    bool (*startBand)(void* owner, int top);
    // Waits for the second decoder, reporting progress for it; one of BandResult.
    int (*finishBand)(void* owner, int rowsAbove);

    int fileWidth = 0, fileHeight = 0;
    int rowsDone = 0;     // rows of the picture holding decoded (or libjpeg's grey-filled) pixels
    bool refused = false; // allocate() said no; its message is in the owner
    bool cancelled = false;
    bool inInputPass = false; // jpeg_start_decompress is absorbing a multi-scan file
    bool banded = false;      // a second decoder took the lower rows
    bool bandFailed = false;  // ... and met a fault or warning: the file is read again in one piece
    char error[JMSG_LENGTH_MAX] = {};
    char warning[JMSG_LENGTH_MAX] = {}; // first warning that means pixels were lost
    std::jmp_buf jump;
};

enum Phase { InputPass = 0, OutputPass = 1 };
enum BandResult { BandDone = 0, BandCancelled = 1, BandFailed = 2 };

// The second decoder's state, across its own setjmp boundary.
struct BandJob {
    const std::uint8_t* data;
    unsigned long size;
    int top, bottom; // rows [top, bottom) are this decoder's
    PictureRows* picture;
    bool (*put)(PictureRows* picture, int y, int count, const std::uint8_t* rows);
    std::atomic<int>* rowsDone;
    const std::atomic<bool>* stop;
    bool warned = false;
    std::jmp_buf jump;
};

struct BandErrorMgr {
    jpeg_error_mgr pub;
    BandJob* job;
};

extern "C" void bandErrorExit(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<BandErrorMgr*>(cinfo->err)->job->jump, 1);
}

extern "C" void bandEmitMessage(j_common_ptr cinfo, int level) {
    // Any warning at all: the file is read again by one decoder, which reports it as it always has.
    if (level < 0) reinterpret_cast<BandErrorMgr*>(cinfo->err)->job->warned = true;
}

// Creates the decompressor over `data` and reads the header. libjpeg's faults jump to the caller's setjmp.
void openDecompressor(jpeg_decompress_struct& cinfo, const std::uint8_t* data, unsigned long size,
                      jpeg_progress_mgr* progress) {
    jpeg_create_decompress(&cinfo);
    cinfo.mem->max_memory_to_use = kMaxLibjpegMemory;
    cinfo.progress = progress;
    jpeg_mem_src(&cinfo, data, size);
    jpeg_read_header(&cinfo, TRUE);
}

// Decodes rows [top, bottom) through `buffer` (`batch` rows, `stride` apart). False on any fault,
// warning or stop.
bool readBand(BandJob* job, std::uint8_t* buffer, long long stride, int batch) {
    jpeg_decompress_struct cinfo;
    BandErrorMgr err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = bandErrorExit;
    err.pub.emit_message = bandEmitMessage;
    err.job = job;
    if (setjmp(job->jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    openDecompressor(cinfo, job->data, job->size, nullptr);
    cinfo.out_color_space = JCS_EXT_BGRA;
    cinfo.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&cinfo);
    bool ok = jpeg_skip_scanlines(&cinfo, JDIMENSION(job->top)) == JDIMENSION(job->top);
    while (ok && int(cinfo.output_scanline) < job->bottom) {
        const int y = int(cinfo.output_scanline);
        const int count = std::min(batch, job->bottom - y);
        for (int i = 0; ok && i < count; ++i) {
            JSAMPROW row = buffer + stride * i;
            ok = jpeg_read_scanlines(&cinfo, &row, 1) == 1;
        }
        ok = ok && !job->warned && !job->stop->load(std::memory_order_relaxed) &&
             job->put(job->picture, y, count, buffer);
        if (ok) job->rowsDone->fetch_add(count, std::memory_order_relaxed);
    }
    if (ok) {
        jpeg_finish_decompress(&cinfo); // warnings about the end of the data come here
        ok = !job->warned;
    } else {
        jpeg_abort_decompress(&cinfo);
    }
    jpeg_destroy_decompress(&cinfo);
    return ok;
}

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

extern "C" void readProgressMonitor(j_common_ptr cinfo) {
    auto* mgr = reinterpret_cast<ReadErrorMgr*>(cinfo->err);
    ReadJob* job = mgr->job;
    auto* dinfo = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (dinfo->input_scan_number > kMaxScans) {
        std::snprintf(job->error, sizeof job->error, "JPEG file has more than %d scans", kMaxScans);
        std::longjmp(job->jump, 1);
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

// The setjmp boundary of the reader. Returns false on a fatal error or cancel (details in `job`).
bool readJpeg(ReadJob* job) {
    jpeg_decompress_struct cinfo;
    ReadErrorMgr err;
    int batch = 0;

    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = readErrorExit;
    err.pub.emit_message = readEmitMessage;
    err.job = job;
    if (setjmp(job->jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    err.progress.progress_monitor = readProgressMonitor;
    openDecompressor(cinfo, job->data, job->size, &err.progress);
    job->fileWidth = int(cinfo.image_width);
    job->fileHeight = int(cinfo.image_height);

    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA; // BGRA writes 0xff into the alpha byte
    cinfo.dct_method = JDCT_ISLOW;

    // Before jpeg_start_decompress, which allocates libjpeg's buffers for the whole image.
    if (!job->allocate(job->owner, cinfo.image_width, cinfo.image_height, &batch)) {
        job->refused = true;
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    const bool multiScan = cinfo.progressive_mode || jpeg_has_multiple_scans(&cinfo);
    job->inInputPass = multiScan;
    jpeg_start_decompress(&cinfo);
    job->inInputPass = false;
    // CMYK files need a conversion row; libjpeg owns its memory.
    JSAMPLE* const cmykRow =
        cmyk ? static_cast<JSAMPLE*>((*cinfo.mem->alloc_small)(
                   reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE, std::size_t(cinfo.output_width) * 4))
             : nullptr;

    const int height = int(cinfo.output_height);
    int end = height;
    if (job->startBand && !cmyk && !multiScan) {
        // Split on a row of MCUs, where the lower decoder's skipping ends without decoding a partial one.
        const int unit = cinfo.max_v_samp_factor * DCTSIZE;
        const int split = int(height * kUpperShare) / unit * unit;
        if (split > 0 && split < height && job->startBand(job->owner, split)) {
            end = split;
            job->banded = true;
        }
    }

    while (int(cinfo.output_scanline) < end) {
        const int top = int(cinfo.output_scanline);
        const int count = std::min(batch, end - top);
        long long stride = 0;
        std::uint8_t* first = job->rows(job->owner, top, count, &stride);
        int done = 0;
        bool stop = false;
        while (done < count && !stop) {
            std::uint8_t* row = first + stride * done;
            JSAMPROW target = cmyk ? cmykRow : row;
            if (jpeg_read_scanlines(&cinfo, &target, 1) != 1) {
                stop = true; // cannot happen with a memory source, but never spin
                break;
            }
            if (cmyk)
                cmykRowToRgb32(cmykRow, reinterpret_cast<std::uint32_t*>(row), int(cinfo.output_width),
                               cinfo.saw_Adobe_marker);
            ++done;
            // The upper rows alone set the pace while they last: a cancel keeps the same rows however
            // far the other decoder has got.
            if (job->progress && job->progress(job->owner, OutputPass, top + done, height))
                job->cancelled = stop = true;
        }
        // Rows read before a cancel are kept too: the caller shows what was decoded.
        if (!job->commit(job->owner, top, done)) {
            job->refused = true;
            jpeg_abort_decompress(&cinfo);
            jpeg_destroy_decompress(&cinfo);
            return false;
        }
        job->rowsDone = top + done;
        if (job->cancelled) {
            jpeg_abort_decompress(&cinfo);
            jpeg_destroy_decompress(&cinfo);
            return false;
        }
        if (stop) break;
    }
    if (job->banded) {
        jpeg_abort_decompress(&cinfo); // the rest of the data is the other decoder's
        jpeg_destroy_decompress(&cinfo);
        if (job->rowsDone < end) return false; // cannot happen with a memory source
        // A fault in the upper rows, or one the lower decoder met, is reported by one decoder reading
        // the whole file, as for every other file.
        if (job->warning[0]) {
            job->bandFailed = true;
            return false;
        }
        switch (job->finishBand(job->owner, end)) {
        case BandDone:
            break;
        case BandCancelled:
            job->cancelled = true;
            return false;
        default:
            job->bandFailed = true;
            return false;
        }
        job->rowsDone = height;
        if (job->progress && job->progress(job->owner, OutputPass, height, height)) {
            job->cancelled = true;
            return false;
        }
        return true;
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

// The second decoder's thread and what it reports.
struct Band {
    std::thread thread;
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false, ok = false;
    std::atomic<int> rows{0};
    std::atomic<bool> stop{false};
};

struct ReadOwner {
    std::span<const std::uint8_t> data;
    PictureRows picture;
    long long width = 0, height = 0;
    QString refusal;
    bool multiScan = false;
    RowProgress* progress = nullptr;
    std::unique_ptr<Band> band;

    ~ReadOwner() { endBand(); }
    // Stops the second decoder, if any, and waits for it.
    void endBand() {
        if (!band || !band->thread.joinable()) return;
        band->stop = true;
        band->thread.join();
    }
};

bool putRows(PictureRows* picture, int y, int count, const std::uint8_t* rows) {
    return picture->put(y, count, rows);
}

bool startBandFor(void* owner, int top) {
    auto* o = static_cast<ReadOwner*>(owner);
    // Only a picture the kernel keeps takes rows from two threads.
    if (o->picture.inPlace()) return false;
    try {
        auto band = std::make_unique<Band>();
        Band* b = band.get();
        b->thread = std::thread([o, b, top] {
            bool ok = false;
            try {
                const int batch = o->picture.batch();
                const long long stride = o->picture.bytesPerLine();
                std::vector<std::uint8_t> buffer(std::size_t(batch) * std::size_t(stride));
                BandJob job{};
                job.data = o->data.data();
                job.size = static_cast<unsigned long>(o->data.size());
                job.top = top;
                job.bottom = int(o->height);
                job.picture = &o->picture;
                job.put = putRows;
                job.rowsDone = &b->rows;
                job.stop = &b->stop;
                ok = readBand(&job, buffer.data(), stride, batch);
            } catch (...) {
            }
            std::lock_guard lock(b->mutex);
            b->done = true;
            b->ok = ok;
            b->finished.notify_all();
        });
        o->band = std::move(band);
        return true;
    } catch (...) {
        return false; // no thread to spare: one decoder reads it all
    }
}

bool allocateFor(void* owner, long long width, long long height, int* batch) {
    auto* o = static_cast<ReadOwner*>(owner);
    if (!o->picture.allocate(width, height, QImage::Format_RGB32, o->refusal)) return false;
    o->width = width;
    o->height = height;
    *batch = o->picture.batch();
    return true;
}

std::uint8_t* rowsFor(void* owner, int y, int count, long long* stride) {
    auto* o = static_cast<ReadOwner*>(owner);
    *stride = o->picture.bytesPerLine();
    return o->picture.rows(y, count);
}

bool commitFor(void* owner, int y, int count) {
    auto* o = static_cast<ReadOwner*>(owner);
    if (o->picture.commit(y, count)) return true;
    o->refusal = QStringLiteral("Not enough memory for a %1 x %2 image").arg(o->width).arg(o->height);
    return false;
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

int finishBandFor(void* owner, int rowsAbove) {
    auto* o = static_cast<ReadOwner*>(owner);
    Band* b = o->band.get();
    std::unique_lock lock(b->mutex);
    // Progress goes on while the lower rows are decoded, so the bar moves and a cancel is heard.
    while (!b->finished.wait_for(lock, std::chrono::milliseconds(20), [b] { return b->done; })) {
        lock.unlock();
        const bool cancel = progressFor(o, OutputPass, rowsAbove + b->rows.load(), o->height);
        lock.lock();
        if (cancel) {
            b->stop = true;
            b->finished.wait(lock, [b] { return b->done; });
            return BandCancelled;
        }
    }
    return b->ok ? BandDone : BandFailed;
}

Decoded decode(std::span<const std::uint8_t> data, const DecodeOptions& options) {
    Decoded result;
    if (data.size() > 0xffffffffu) {
        result.error = QStringLiteral("JPEG file too large");
        return result;
    }
    RowProgress progress(options.progress, 100);
    std::unique_ptr<ReadOwner> reading;
    ReadJob job;
    bool complete = false;
    // Two decoders where the picture allows; one, from the start, when they met anything but a clean file.
    for (const bool shared : {true, false}) {
        reading.reset();
        reading = std::make_unique<ReadOwner>();
        ReadOwner& owner = *reading;
        owner.data = data;
        owner.progress = &progress;
        job = ReadJob{};
        job.data = data.data();
        job.size = static_cast<unsigned long>(data.size());
        job.owner = &owner;
        job.allocate = allocateFor;
        job.rows = rowsFor;
        job.commit = commitFor;
        job.progress = options.progress ? progressFor : nullptr;
        job.startBand = shared ? startBandFor : nullptr;
        job.finishBand = finishBandFor;
        complete = readJpeg(&job);
        owner.endBand();
        if (!job.bandFailed) break;
    }
    ReadOwner& owner = *reading;
    result.fileWidth = job.fileWidth;
    result.fileHeight = job.fileHeight;
    if (job.refused) {
        result.error = owner.refusal;
        return result;
    }
    result.image = owner.picture.take();
    if (result.image.isNull() && owner.width > 0) { // the picture was made but could not be mapped
        result.error =
            QStringLiteral("Not enough memory for a %1 x %2 image").arg(owner.width).arg(owner.height);
        return result;
    }
    if (complete) {
        // libjpeg carried on past the fault (filling grey); the picture is whole but not all of it is real.
        result.error = QString::fromLocal8Bit(job.warning);
        return result;
    }
    if (!result.image.isNull()) {
        // Rows never decoded would otherwise show uninitialised memory. White, not grey, so a cancelled or
        // broken picture is visibly incomplete.
        for (int y = job.rowsDone; y < result.image.height(); ++y)
            std::memset(result.image.scanLine(y), 0xff, std::size_t(result.image.bytesPerLine()));
    }
    if (job.cancelled) {
        // A cancelled read keeps what was decoded so far: the caller may show it or drop it, but never has to
        // decode again just to show the top of the picture.
        result.cancelled = true;
        result.error = QStringLiteral("Operation cancelled");
    } else {
        result.error = QString::fromLocal8Bit(job.error);
    }
    return result;
}

// --- writer -----------------------------------------------------------------------------------------------

struct WriteJob {
    const std::uint8_t* first;
    long long stride;
    int width, height;
    int quality, smoothing;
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

struct WriteOwner {
    QIODevice* device;
    RowProgress* progress;
};

bool writeToDevice(void* owner, const std::uint8_t* data, std::size_t size) {
    QIODevice* device = static_cast<WriteOwner*>(owner)->device;
    return device->write(reinterpret_cast<const char*>(data), qint64(size)) == qint64(size);
}

bool writeProgress(void* owner, long long done, long long total) {
    return static_cast<WriteOwner*>(owner)->progress->step(done * 100 / total);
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
    job.owner = &owner;
    job.write = writeToDevice;
    job.progress = options.progress ? writeProgress : nullptr;
    job.buffer = buffer.data();
    if (writeJpeg(&job)) return {};
    if (job.cancelled) return QStringLiteral("Operation cancelled");
    if (job.refused) return out.errorString();
    return QString::fromLocal8Bit(job.error);
}

} // namespace
const Codec kJpegCodec{".JPG", "JPEG", decode, encode};
} // namespace ip
