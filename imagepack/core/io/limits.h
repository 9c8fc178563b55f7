// Every bound the readers put on a file, in one place: what Open, the full-screen view, the browser's
// thumbnails and the converter refuse is decided here and nowhere else.
//
// Two kinds of bound. Size bounds refuse a header before anything is allocated for it. The work bound
// refuses a file whose structure asks for far more decoding than its bytes and its picture explain: a
// picture costs a few passes over its pixels whatever is in it, and every byte of real data a little more.
// Only a JPEG's scans can repeat a pass over the whole picture for a few bytes each, so only they are
// charged; a PNG's chunks, a GIF's sub-blocks and a TIFF's strips or directories cost in proportion to
// the bytes that hold them (a million of them read in tens of milliseconds), and only the first frame or
// page and a few preview directories are ever read.
//
// How the numbers were chosen: every real file at hand (the shared corpus, encoder output) stays within a
// third of each bound; tests/hostile/make_hostile.py makes the files each bound is there for.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ip {

// ---- pictures

// 2^28 pixels (1 GiB at 4 bytes a pixel); anything larger is refused before any buffer is made.
inline constexpr std::int64_t kMaxPixels = std::int64_t(1) << 28;
// Each side must also fit the 16-bit signed recorded size the image control keeps, and QImage's int strides.
inline constexpr std::int64_t kMaxSide = 1 << 20;

#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
// Fuzzing builds only: a legal but huge picture takes seconds to fill under the sanitizers and teaches the
// fuzzer nothing, so every reader refuses more than 2^18 pixels there.
inline constexpr std::int64_t kFuzzMaxPixels = std::int64_t(1) << 18;
#endif

// ---- JPEG

// A progressive file may legally hold any number of scans. Real encoders write about ten; past this many
// the file is refused whatever its size (each scan also costs a fixed set-up).
inline constexpr int kMaxJpegScans = 500;
// What libjpeg may allocate besides our picture. The largest buffer is the whole-image coefficient store
// of a progressive or multi-scan file (2 bytes per sample), about 768 MiB for a 4:2:0 file at the pixel cap.
inline constexpr long kMaxLibjpegMemory = 768L << 20;
// The scans of a multi-scan file may visit, in all, this many times every 8 x 8 block of the picture
// (libjpeg's standard progression visits them about 5.3 times, the deepest file of the corpus 6.2 times,
// a baseline file once), ...
inline constexpr std::int64_t kJpegFreePasses = 12;
// ... plus one block for each byte of the file: a scan that carries a byte for every block it visits is
// paid for by its data, however many there are. A scan of end-of-band runs costs 40 bytes and visits
// every block, and is what a stalling file repeats.
inline constexpr std::int64_t kJpegBlocksPerByte = 1;

// ---- PNG

// Ancillary chunks (text, EXIF) are not used, but libpng still buffers each one; a few megabytes covers
// any real chunk while one claiming a gigabyte is refused outright. (The ICC profile is read apart, with
// its own bound below.)
inline constexpr std::size_t kMaxPngChunkBytes = std::size_t(16) << 20;
// Ancillary chunks libpng keeps at most (text, sPLT, unknown), however many the file has.
inline constexpr std::uint32_t kMaxPngCachedChunks = 256;
// A reduced read (the browser's thumbnails) inflates the whole compressed stream into one buffer of the
// rows' size (a 12-megapixel thumbnail in half the time libpng's row-at-a-time reader took), but holds
// that buffer while it reads. Past this size (a 24-megapixel RGBA file needs 96 MiB) the rows stream through
// libpng instead, so no browser worker holds more for one file, whatever the file claims.
inline constexpr std::size_t kMaxPngInflateBytes = std::size_t(128) << 20;

// ---- ICC profiles

// An embedded colour profile larger than this is ignored (the picture is drawn untagged). Profiles of RGB
// screens and cameras are 0.5 to 60 KiB; the largest real ones, printers' with fine tables, reach a few
// MiB. Bounding the bytes bounds what lcms parses and how large a table it may be asked to sample.
inline constexpr std::size_t kMaxIccProfileBytes = std::size_t(4) << 20;

// ---- TIFF

// One strip or tile may hold at most this much decoded data, and libtiff may make no single allocation
// larger (TIFFOpenOptionsSetMaxSingleMemAlloc). Real files use strips of a few KiB to a few MiB (a
// single-strip 24 MP RGB file is 72 MiB); a header whose strip would need gigabytes is hostile.
inline constexpr std::uint64_t kMaxTiffSingleAlloc = std::uint64_t(256) << 20;
// The directories looked at for a reduced-resolution copy of the first page: previews follow the picture
// they belong to.
inline constexpr int kMaxTiffPreviewPages = 8;

// ---- work

// A reader's running count of work against its allowance (units are the reader's own: blocks, chunks,
// strips). Plain counting: one add and one compare a step.
class WorkBudget {
public:
    WorkBudget() = default;
    WorkBudget(std::int64_t free, std::int64_t perByte, std::size_t fileBytes)
        : allowed_(free + perByte * std::int64_t(fileBytes)) {}
    // Adds `units`; false once the total is past the allowance.
    bool charge(std::int64_t units) {
        spent_ += units;
        return spent_ <= allowed_;
    }
    std::int64_t spent() const { return spent_; }
    std::int64_t allowed() const { return allowed_; }

private:
    std::int64_t allowed_ = INT64_MAX;
    std::int64_t spent_ = 0;
};

// The JPEG scans' allowance for a picture of `blocks` 8 x 8 blocks over all its components.
inline WorkBudget jpegScanBudget(std::int64_t blocks, std::size_t fileBytes) {
    return WorkBudget(kJpegFreePasses * blocks, kJpegBlocksPerByte, fileBytes);
}

} // namespace ip
