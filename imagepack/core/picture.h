// The picture type of the image pack and the limits every reader checks before allocating.
#pragma once

#include <QImage>
#include <QString>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>

namespace ip {

// A picture is a QImage: implicitly shared and copied on write, so an undo push or a hand-over between
// windows costs a reference count until someone writes to it.
//
// Layouts:
//  - colour class 24: QImage::Format_RGB32 (0xffRRGGBB). Decoders write rows straight into it (libjpeg-turbo
//    and libpng both emit 4-byte pixels in this order on little-endian machines via JCS_EXT_BGRX /
//    bgr+filler), and it is the format the raster paint engine blits without a conversion, so painting costs
//    no per-paint conversion of the whole picture.
//  - colour classes 8 and 4: QImage::Format_Indexed8 with a colour table of at most 256 or 16 entries.
//  - the platform's BMP reader keeps a file's own layout: Format_Mono for 1-bit files, Indexed8 for 4/8-bit.
using Picture = QImage;

enum class ColorClass : int { Bits4 = 4, Bits8 = 8, Bits24 = 24 };

// Hard cap on decoded pictures: 2^28 pixels (1 GiB at 4 bytes a pixel). Anything larger is refused with a
// message before any buffer is made.
inline constexpr std::int64_t kMaxPixels = std::int64_t(1) << 28;
// Each side must also fit the 16-bit signed recorded size the image control keeps, and QImage's int strides.
inline constexpr std::int64_t kMaxSide = 1 << 20;

#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
// Fuzzing builds only: a legal but huge picture takes seconds to fill under the sanitizers and teaches the
// fuzzer nothing, so every reader refuses more than 2^18 pixels there.
inline constexpr std::int64_t kFuzzMaxPixels = std::int64_t(1) << 18;
#endif

// Returns an error message when a header's dimensions must be refused, or an empty string.
QString checkDimensions(std::int64_t width, std::int64_t height);

// Allocates a picture after checkDimensions(); on failure returns a null image and sets `error`.
QImage allocatePicture(std::int64_t width, std::int64_t height, QImage::Format format, QString& error);

struct FreeDeleter {
    void operator()(std::uint8_t* p) const { std::free(p); }
};
using LargeBuffer = std::unique_ptr<std::uint8_t[], FreeDeleter>;

// Where a reader puts a fresh picture's rows. A small picture is written in place. A large one is written
// in batches through small buffers that a helper thread has the kernel copy into page-cache memory, mapped
// as the picture once complete. On a virtual machine, fresh memory first written from the program costs a
// fault for each page, taken by the host as well as the guest (a 96 MB picture: 150-300 ms, more than
// decoding it); pages the kernel fills itself cost a fifth of that, on the other core, and a window then
// reads only what it shows. Readers call rows() for at most batch() rows, fill them, then commit() them,
// top to bottom.
class PictureRows {
public:
    PictureRows();
    ~PictureRows();
    PictureRows(const PictureRows&) = delete;
    PictureRows& operator=(const PictureRows&) = delete;

    // Makes the picture after checkDimensions(); false with `error` set when refused or out of memory.
    bool allocate(std::int64_t width, std::int64_t height, QImage::Format format, QString& error);
    int batch() const { return batch_; }
    // True for a picture written in place; false for one the kernel keeps.
    bool inPlace() const { return !kept_; }
    qsizetype bytesPerLine() const { return bytesPerLine_; }
    // Room for rows [y, y + count), bytesPerLine() apart; count <= batch().
    std::uint8_t* rows(int y, int count);
    // Rows [y, y + count) as filled at rows(y, count) are final. False when the system has no memory
    // left to keep them: the reader stops, as for any other failed allocation.
    bool commit(int y, int count);
    // For a picture the kernel keeps: writes rows [y, y + count) from `rows` (bytesPerLine() apart) at once,
    // from any thread, beside the batches of rows() and commit(); a second reader filling the lower part of
    // the picture uses it. False when they could not be kept.
    bool put(int y, int count, const std::uint8_t* rows);
    // The picture, every row committed so far in place; rows never committed hold no particular value,
    // and a reader that stops early whitens them itself. The writer is empty afterwards.
    QImage take();

private:
    struct Kept;
    QImage image_; // a picture written in place
    std::uint8_t* first_ = nullptr;
    std::unique_ptr<Kept> kept_; // a picture the kernel keeps until take()
    qsizetype bytesPerLine_ = 0;
    int batch_ = 0;
};

// A reader's scratch memory as large as a picture (a whole compressed stream, inflated rows): on huge pages
// where the kernel has them, as pictures are, since faulting in fresh memory 4 KiB at a time costs more
// than filling it. Null when out of memory.
LargeBuffer allocateLargeBuffer(std::size_t bytes);

// The colour class of a picture as the program observes it: 24 for true-colour pictures, 8 or 4 for
// palette pictures by the size of their colour table, 1 for monochrome.
int colorClassOf(const QImage& image);

} // namespace ip
