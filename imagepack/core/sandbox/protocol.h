// What the program and a decoder worker say to each other over their socket pair (SOCK_SEQPACKET, one
// message a record). Only plain, fixed-size records cross it: the file and the pixel slot travel as
// descriptors beside a request, and everything of variable size (pixels, colour table, ICC profile, the
// reader's message) is written by the worker into the slot, which the program checks against the slot's
// bounds before it reads a byte of it.
#pragma once

#include <cstdint>

namespace ip::sandbox {

inline constexpr std::uint32_t kMagic = 0x56444331; // "VDC1": a worker of another build is refused

enum class Kind : std::uint32_t {
    // program -> worker
    Decode = 1, // whole picture into the slot
    Reduce,     // thumbnail: the cell-sized and (when asked) large pictures into the slot
    Warm,       // fault in the first `warmBytes` of the slot in the worker's mapping
    Cancel,     // stop the request under way at its next progress step
    TestFault,  // test builds only: crash or make a forbidden call (Fault)
    // worker -> program
    Ready = 100, // set up and filtered; sent once
    Progress,    // percent done
    Size,        // the picture's pixels, as soon as the reader knows them (the time budget grows with them)
    Result,
};

enum class Fault : std::uint32_t { Segv = 1, Open, Socket, Execve, Loop };

struct Request {
    std::uint32_t magic = kMagic;
    Kind kind = Kind::Decode;
    std::uint32_t codec = 0;         // index into ip::codecs()
    std::int32_t tiffPage = 1;       // Decode
    std::int32_t cellWidth = 0;      // Reduce
    std::int32_t cellHeight = 0;     //
    std::uint8_t wantLarge = 0;      // Reduce
    std::uint8_t platformBitmap = 0; // read as the platform's bitmap reader would, not by `codec`
    std::uint8_t reportProgress = 0;
    std::uint8_t pad = 0;
    std::uint32_t fault = 0;     // TestFault
    std::uint64_t slotId = 0;    // the program's name for the slot sent beside the request
    std::uint64_t slotBytes = 0; // its size
    std::uint64_t warmBytes = 0; // Warm
};

// A picture written into the slot: `offset` from the slot's start, rows of `stride` bytes.
struct PlacedImage {
    std::uint64_t offset = 0;
    std::int32_t width = 0, height = 0; // 0 x 0: none
    std::int32_t stride = 0;
    std::int32_t format = 0;            // QImage::Format
    std::uint64_t colorTableOffset = 0; // Indexed8 / Mono: `colorCount` QRgb values
    std::uint32_t colorCount = 0;
    std::uint32_t pad = 0;
};

// A run of bytes in the slot.
struct Placed {
    std::uint64_t offset = 0;
    std::uint64_t bytes = 0;
};

struct Reply {
    std::uint32_t magic = kMagic;
    Kind kind = Kind::Result;
    std::int32_t percent = 0;   // Progress
    std::int32_t fileWidth = 0; // Result, Size
    std::int32_t fileHeight = 0;
    std::uint8_t cancelled = 0;
    std::uint8_t complete = 0;   // Reduce: read to its end without a fault
    std::uint8_t refused = 0;    // Reduce: nothing to show
    std::uint8_t untaken = 0;    // the worker could not map the slot or the file: nothing else is set
    std::uint64_t fileBytes = 0; // the size of the file the worker read
    PlacedImage image;
    PlacedImage large;  // Reduce
    Placed error;       // UTF-16 message
    Placed bitmapError; // Reduce: the platform bitmap reader's refusal, UTF-16
    Placed iccProfile;
};

// The descriptor the program gives its worker: the socket is always this number in the worker.
inline constexpr int kSocketFd = 3;

} // namespace ip::sandbox
