// The picture type of the image pack and the size checks every reader makes before allocating (the
// bounds themselves are in io/limits.h).
#pragma once

#include "io/limits.h"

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

// Returns an error message when a header's dimensions must be refused, or an empty string.
QString checkDimensions(std::int64_t width, std::int64_t height);

// Allocates a picture after checkDimensions(); on failure returns a null image and sets `error`.
QImage allocatePicture(std::int64_t width, std::int64_t height, QImage::Format format, QString& error);

// Where the readers' pictures are made, for the calling thread: the decoder worker makes them in the pixel
// slot it shares with the program. A null allocator (the default) gives ordinary memory. The allocator is
// called after checkDimensions() and returns a null image when it has no room.
using PictureAllocator = QImage (*)(void* context, std::int64_t width, std::int64_t height,
                                    QImage::Format format);
void setPictureAllocator(PictureAllocator allocator, void* context);

// A reader's scratch memory as large as a picture (a whole compressed stream, inflated rows): on huge pages
// where the kernel has them, as pictures are, since faulting in fresh memory 4 KiB at a time costs more
// than filling it. Null when out of memory.
struct FreeDeleter {
    void operator()(std::uint8_t* p) const { std::free(p); }
};
using LargeBuffer = std::unique_ptr<std::uint8_t[], FreeDeleter>;
LargeBuffer allocateLargeBuffer(std::size_t bytes);

// The colour class of a picture as the program observes it: 24 for true-colour pictures, 8 or 4 for
// palette pictures by the size of their colour table, 1 for monochrome.
int colorClassOf(const QImage& image);

} // namespace ip
