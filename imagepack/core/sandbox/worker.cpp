/*
 * The decoder worker's whole life. It checks that descriptor 3 is a SOCK_SEQPACKET socket, runs
 * every reader once on tiny pictures, locks itself down, sends Ready, and then serves one request
 * at a time until the socket closes. A Decode or Reduce request brings the file and a pixel slot
 * as descriptors. The slot is mapped, and up to three mappings are kept between requests. An Arena
 * over the slot becomes the picture allocator, so readers build images directly in shared memory
 * and place() only records their offsets in the Reply. warmUpReaders must run before lockDown,
 * because the filter refuses what libraries do on first use.
 */
#include "worker.h"

#include "../codecs/bmp_reader.h"
#include "../colorprofile.h"
#include "../io/codec.h"
#include "../thumbnail/reduce.h"
#include "filter.h"
#include "protocol.h"
#include "slot.h"

#include <QBuffer>
#include <QImage>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace ip::sandbox {
namespace {

constexpr int kSocket = kSocketFd;

// Sends one whole record; a short send counts as failure. MSG_NOSIGNAL turns a closed program end
// into an error rather than SIGPIPE, and only EINTR is retried. Only the Ready send in workerMain
// looks at the result.
bool sendReply(const Reply& reply) {
    iovec io{const_cast<Reply*>(&reply), sizeof reply};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    for (;;) {
        if (sendmsg(kSocket, &message, MSG_NOSIGNAL) == ssize_t(sizeof reply)) return true;
        if (errno != EINTR) return false;
    }
}

// --- the slots this worker has mapped, a few at most: each is as large as the largest picture

struct Mapped {
    std::uint64_t id = 0;
    std::uint8_t* base = nullptr;
    std::size_t bytes = 0;
    // The value of gClock at this slot's last use; the smallest one is evicted first.
    std::uint64_t lastUse = 0;
};
// Also counted into the address-space limit that workerMain passes to lockDown.
constexpr std::size_t kMaxMapped = 3;
std::vector<Mapped> gMapped;
std::uint64_t gClock = 0;

// The slot `id`, mapped from `fd` the first time it comes (the descriptor is closed either way).
Mapped* mapSlot(std::uint64_t id, int fd, std::size_t bytes) {
    Mapped* found = nullptr;
    for (Mapped& m : gMapped)
        if (m.id == id && m.bytes == bytes) found = &m;
    // A size above kSlotBytes or a missing descriptor maps nothing, so the caller gets null.
    if (!found && fd >= 0 && bytes > 0 && bytes <= kSlotBytes) {
        if (gMapped.size() >= kMaxMapped) {
            auto oldest =
                std::min_element(gMapped.begin(), gMapped.end(),
                                 [](const Mapped& a, const Mapped& b) { return a.lastUse < b.lastUse; });
            munmap(oldest->base, oldest->bytes);
            gMapped.erase(oldest);
        }
        // MAP_SHARED, so the program sees the pixels written here through its own mapping of the
        // same memfd.
        void* base = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (base != MAP_FAILED)
            found = &gMapped.emplace_back(Mapped{id, static_cast<std::uint8_t*>(base), bytes, 0});
    }
    // The mapping keeps the memory alive, so the descriptor can go at once.
    if (fd >= 0) close(fd);
    if (found) found->lastUse = ++gClock;
    return found;
}

// --- what a request writes into its slot: pictures first (the readers make them there), then the rest

struct Arena {
    std::uint8_t* base = nullptr;
    std::size_t bytes = 0;
    std::size_t used = 0;
    // Set only for Decode; sizeSent makes the Size reply go out once per request.
    bool reportSize = false;
    bool sizeSent = false;

    // Rounds the start up to 64 bytes: with used at 100, the next run starts at 128. Comparing at
    // and n separately against bytes avoids overflowing at + n. On failure, used is left
    // unchanged.
    std::uint8_t* take(std::size_t n, std::size_t& offset) {
        const std::size_t at = (used + 63) / 64 * 64;
        if (at > bytes || n > bytes - at) return nullptr;
        used = at + n;
        offset = at;
        return base + at;
    }
    // True when [p, p + n) lies inside the part already taken. place() uses it to tell whether a
    // reader's image was allocated here. The subtraction form keeps p + n from overflowing.
    bool holds(const void* p, std::size_t n) const {
        const auto* b = static_cast<const std::uint8_t*>(p);
        return b >= base && b <= base + used && n <= std::size_t(base + used - b);
    }
};

// The hook given to setPictureAllocator. Rows are padded to 32-bit words: 5 pixels at 24 bits is
// 120 bits, which gives (120 + 31) / 32 × 4 = 16 bytes. A format with no depth, or a full arena,
// gives a null QImage. The QImage only points into the slot.
QImage allocateInArena(void* context, std::int64_t width, std::int64_t height, QImage::Format format) {
    auto* arena = static_cast<Arena*>(context);
    if (arena->reportSize && !arena->sizeSent) {
        // The program's time budget grows with the picture: it learns the size as soon as the reader does.
        Reply size;
        size.kind = Kind::Size;
        size.fileWidth = int(width);
        size.fileHeight = int(height);
        sendReply(size);
        arena->sizeSent = true;
    }
    const int depth = QImage::toPixelFormat(format).bitsPerPixel();
    const std::int64_t stride = (width * depth + 31) / 32 * 4;
    std::size_t offset = 0;
    std::uint8_t* at = depth > 0 ? arena->take(std::size_t(stride * height), offset) : nullptr;
    if (!at) return {};
    return QImage(at, int(width), int(height), qsizetype(stride), format);
}

// An image already in the arena is recorded by offset alone. Any other image, such as one
// converted outside the allocator, is copied in. A null image or lack of room leaves 0 × 0, which
// serve turns into a memory message. A colour table that does not fit leaves colorCount at 0.
PlacedImage place(Arena& arena, const QImage& image) {
    PlacedImage placed;
    if (image.isNull()) return placed;
    const std::size_t bytes = std::size_t(image.sizeInBytes());
    std::size_t offset = 0;
    if (arena.holds(image.constBits(), bytes)) {
        offset = std::size_t(image.constBits() - arena.base);
    } else {
        std::uint8_t* to = arena.take(bytes, offset);
        if (!to) return placed;
        std::memcpy(to, image.constBits(), bytes);
    }
    placed.offset = offset;
    placed.width = image.width();
    placed.height = image.height();
    placed.stride = int(image.bytesPerLine());
    placed.format = int(image.format());
    const QList<QRgb> table = image.colorTable();
    if (!table.isEmpty()) {
        std::size_t at = 0;
        if (std::uint8_t* to = arena.take(std::size_t(table.size()) * sizeof(QRgb), at)) {
            std::memcpy(to, table.constData(), std::size_t(table.size()) * sizeof(QRgb));
            placed.colorTableOffset = at;
            placed.colorCount = std::uint32_t(table.size());
        }
    }
    return placed;
}

// Empty data, or data that does not fit, gives offset 0 and 0 bytes.
Placed placeBytes(Arena& arena, const void* data, std::size_t bytes) {
    Placed placed;
    std::size_t at = 0;
    if (bytes == 0) return placed;
    if (std::uint8_t* to = arena.take(bytes, at)) {
        std::memcpy(to, data, bytes);
        placed.offset = at;
        placed.bytes = bytes;
    }
    return placed;
}
Placed placeText(Arena& arena, const QString& text) {
    // UTF-16 code units with no terminator: "abc" takes 6 bytes.
    return placeBytes(arena, text.utf16(), std::size_t(text.size()) * sizeof(char16_t));
}

// --- the file, as the program opened it

struct FileView {
    const std::uint8_t* data = nullptr;
    std::size_t bytes = 0;
    bool mapped = false;
    std::vector<std::uint8_t> copy;

    // The size comes from seeking to the end. An empty file succeeds with null data and 0 bytes. A
    // read-only private mapping is tried first; if it fails, the file is read whole with pread. A
    // pread that returns 0 before the end fails.
    bool open(int fd) {
        const off_t end = lseek(fd, 0, SEEK_END);
        if (end < 0) return false;
        bytes = std::size_t(end);
        if (bytes == 0) return true;
        void* m = mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE, fd, 0);
        if (m != MAP_FAILED) {
            data = static_cast<const std::uint8_t*>(m);
            mapped = true;
            return true;
        }
        copy.resize(bytes);
        std::size_t got = 0;
        while (got < bytes) {
            const ssize_t n = pread(fd, copy.data() + got, bytes - got, off_t(got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            got += std::size_t(n);
        }
        data = copy.data();
        return true;
    }
    ~FileView() {
        // Only a mapping is released here; the vector frees a copy by itself.
        if (mapped) munmap(const_cast<std::uint8_t*>(data), bytes);
    }
    std::span<const std::uint8_t> span() const { return {data, bytes}; }
};

// --- cancellation and progress

struct Progress {
    bool report = false;
    bool cancelled = false;

    // Returns true once the program has cancelled; readers take that as stop. When reporting is
    // asked, each step first sends the percent.
    bool step(int percent) {
        if (report) {
            Reply reply;
            reply.kind = Kind::Progress;
            reply.percent = percent;
            sendReply(reply);
        }
        // A cancel sent by the program waits in the socket: looked for at every step, never waited for.
        Request request;
        iovec io{&request, sizeof request};
        msghdr message{};
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        // Drains every queued record without blocking. Any record read here that is not a Cancel
        // is dropped. EAGAIN or a short record ends the loop.
        while (!cancelled) {
            const ssize_t n = recvmsg(kSocket, &message, MSG_DONTWAIT);
            if (n != ssize_t(sizeof request)) break;
            if (request.magic == kMagic && request.kind == Kind::Cancel) cancelled = true;
        }
        return cancelled;
    }
};

#ifdef VIMAR_SANDBOX_TEST_FAULTS
// Test builds only: a file that starts with this asks the worker to misbehave as a hostile file might make
// it, so that tests can see the program survive a crash or a forbidden call.
void misbehaveIfAsked(std::span<const std::uint8_t> bytes) {
    static constexpr char kTag[] = "VIMAR-TEST-FAULT:";
    const std::size_t n = sizeof kTag - 1;
    // Only the tag's characters are compared, not its terminating zero. At most 16 bytes after the
    // tag are read.
    if (bytes.size() < n || std::memcmp(bytes.data(), kTag, n) != 0) return;
    const std::string what(reinterpret_cast<const char*>(bytes.data()) + n,
                           std::min<std::size_t>(bytes.size() - n, 16));
    if (what.starts_with("segv")) {
        volatile int* volatile nowhere = nullptr;
        *nowhere = 1;
    } else if (what.starts_with("open")) {
        const int fd = ::open("/etc/passwd", O_RDONLY);
        if (fd >= 0) close(fd);
    } else if (what.starts_with("socket")) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd >= 0) close(fd);
    } else if (what.starts_with("execve")) {
        char* const argv[] = {const_cast<char*>("/bin/true"), nullptr};
        execve("/bin/true", argv, nullptr);
    } else if (what.starts_with("loop")) {
        for (;;)
            asm volatile("" ::: "memory");
    }
}
#endif

// --- requests

void serve(const Request& request, int fileFd, int slotFd) {
    Reply reply;
    reply.kind = Kind::Result;
    // Done first so that the slot descriptor is closed on every path.
    Mapped* slot = mapSlot(request.slotId, slotFd, std::size_t(request.slotBytes));
    const auto codecs = ip::codecs();
    const bool platformBitmap = request.platformBitmap != 0;
    // An out-of-range index leaves no codec. That is accepted only for the platform bitmap reader.
    const Codec* codec = request.codec < codecs.size() ? codecs[request.codec] : nullptr;
    FileView file;
    if (!slot || (!codec && !platformBitmap) || fileFd < 0 || !file.open(fileFd)) {
        if (fileFd >= 0) close(fileFd);
        // No slot to write a message in: the program words this failure itself.
        reply.untaken = 1;
        sendReply(reply);
        return;
    }
    // The mapping or copy outlives the descriptor.
    close(fileFd);
    reply.fileBytes = file.bytes;
#ifdef VIMAR_SANDBOX_TEST_FAULTS
    misbehaveIfAsked(file.span());
#endif
    // Each request starts at offset 0, overwriting the slot's previous picture.
    Arena arena{slot->base, slot->bytes};
    arena.reportSize = request.kind == Kind::Decode;
    // Installed for this request only. It is cleared below on every path, including after an
    // exception, before the reply goes out.
    setPictureAllocator(allocateInArena, &arena);
    Progress progress;
    progress.report = request.reportProgress != 0;
    const ProgressFn onProgress = [&progress](int percent) { return progress.step(percent); };
    try {
        if (request.kind == Kind::Decode) {
            DecodeOptions options;
            options.tiffPage = request.tiffPage;
            options.progress = onProgress;
            const Decoded decoded = platformBitmap ? bmp::decodeNative(file.span(), options.progress)
                                                   : codec->decode(file.span(), options);
            reply.fileWidth = decoded.fileWidth;
            reply.fileHeight = decoded.fileHeight;
            reply.cancelled = decoded.cancelled || progress.cancelled;
            reply.image = place(arena, decoded.image);
            // The reader produced a picture but the arena had no room to record it, so a memory
            // message replaces the reader's own error.
            if (!decoded.image.isNull() && reply.image.width == 0)
                reply.error = placeText(arena, QStringLiteral("Not enough memory for a %1 x %2 image")
                                                   .arg(decoded.image.width())
                                                   .arg(decoded.image.height()));
            else
                reply.error = placeText(arena, decoded.error);
            reply.iccProfile =
                placeBytes(arena, decoded.iccProfile.constData(), std::size_t(decoded.iccProfile.size()));
        } else {
            // A null codec selects the platform bitmap reader.
            const ReducedPicture reduced =
                reduceBytes(file.span(), file.mapped, platformBitmap ? nullptr : codec, onProgress,
                            QSize(request.cellWidth, request.cellHeight), request.wantLarge != 0);
            reply.fileWidth = reduced.fileWidth;
            reply.fileHeight = reduced.fileHeight;
            // Only progress knows of a Reduce cancel; Decode also takes the reader's own flag.
            reply.cancelled = progress.cancelled;
            reply.complete = reduced.complete;
            reply.refused = reduced.refused;
            reply.image = place(arena, reduced.image);
            reply.large = place(arena, reduced.large);
            reply.bitmapError = placeText(arena, reduced.error);
        }
    } catch (...) {
        // Out of memory around a reader: nothing decoded, the program says so.
        reply.image = {};
        reply.large = {};
        reply.error = placeText(arena, QStringLiteral("Not enough memory to read the picture"));
    }
    setPictureAllocator(nullptr, nullptr);
    sendReply(reply);
}

// fds[0] carries the slot here. No reply is sent. Pages beyond the slot's size are never touched.
void warm(const Request& request, int slotFd) {
    Mapped* slot = mapSlot(request.slotId, slotFd, std::size_t(request.slotBytes));
    if (slot) {
        const std::size_t bytes = std::min<std::size_t>(slot->bytes, std::size_t(request.warmBytes));
        if (madvise(slot->base, bytes, MADV_POPULATE_WRITE) != 0) {
            // A kernel before 5.14: the same by hand. Each page keeps what it holds, which a picture written
            // there later overwrites anyway.
            const long page = 4096;
            // Touches one byte per 4096: 10000 bytes touches offsets 0, 4096 and 8192. Reading and
            // writing back keeps the content.
            for (std::size_t at = 0; at < bytes; at += std::size_t(page)) {
                volatile std::uint8_t* p = slot->base + at;
                *p = *p;
            }
        }
    }
}

// --- set-up: every reader once, on tiny pictures made here, so that what the libraries do on first use
// (tables, locale, allocator arenas, lcms' plug-ins) is done before the filter

void warmUpReaders() {
    // Small enough that every variant fits the 1 MiB arena below; the values only vary the pixels.
    QImage tiny(4, 3, QImage::Format_RGB32);
    for (int y = 0; y < tiny.height(); ++y)
        for (int x = 0; x < tiny.width(); ++x)
            tiny.setPixel(x, y, qRgb(x * 60, y * 80, 128));
    std::vector<QByteArray> files;
    for (const Codec* codec : ip::codecs()) {
        // Starts with one default variant. TIFF adds four compressions and PNG adds interlacing.
        // Each bit depth of 8, 4 and 1 at or above minWriteBits is added: a minWriteBits of 4
        // yields 8 and 4.
        std::vector<EncodeOptions> variants(1);
        const auto variant = [&variants] { return &variants.emplace_back(); };
        if (std::strcmp(codec->name, "TIFF") == 0)
            for (TiffCompression c : {TiffCompression::LZW, TiffCompression::PackBits,
                                      TiffCompression::Deflate, TiffCompression::JPEG})
                variant()->tiffCompression = c;
        if (std::strcmp(codec->name, "PNG") == 0) variant()->pngInterlaced = true;
        for (int bits : {8, 4, 1})
            if (bits >= codec->minWriteBits) variant()->bits = bits;
        for (const EncodeOptions& options : variants) {
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            // Codecs without an encoder, or whose encode returns a message, are skipped.
            if (!codec->encode || !codec->encode(tiny, buffer, options).isEmpty()) continue;
            const std::span data(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                 std::size_t(bytes.size()));
            // A plain heap buffer stands in for a slot, so the same allocator path runs.
            std::vector<std::uint8_t> arenaBytes(1 << 20);
            Arena arena{arenaBytes.data(), arenaBytes.size()};
            setPictureAllocator(allocateInArena, &arena);
            DecodeOptions whole;
            // Returning false lets the decode run to its end.
            whole.progress = [](int) { return false; };
            const Decoded decoded = codec->decode(data, whole);
            place(arena, decoded.image);
            // Also makes the large picture, so the scaling path runs too.
            reduceBytes(data, false, codec, whole.progress, QSize(2, 2), true);
            if (std::strcmp(codec->name, "BMP") == 0)
                reduceBytes(data, false, nullptr, {}, QSize(2, 2), true);
            setPictureAllocator(nullptr, nullptr);
        }
    }
    // A tagged picture, converted as a tagged thumbnail is.
    QImage tagged = tiny;
    // Runs the profile building and sRGB conversion used for tagged thumbnails.
    setIccProfile(tagged, makeRgbProfile(0.45455, nullptr));
    convertedToSrgb(tagged);
    acceptedIccProfile({});
    // QImage's smooth scaling, as large thumbnails are made.
    const QImage scaled = tiny.scaled(2, 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    (void)scaled;
}

} // namespace

int workerMain(int argc, char** argv) {
    bool trap = false;
    // --trap may appear anywhere among the arguments.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--trap") == 0) trap = true;
    int type = 0;
    socklen_t length = sizeof type;
    // Run by hand, descriptor 3 is not such a socket: the worker says so and returns 2.
    if (getsockopt(kSocket, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_SEQPACKET) {
        static const char text[] = "vimar-decoder: run by the program only\n";
        (void)!write(STDERR_FILENO, text, sizeof text - 1);
        return 2;
    }
    warmUpReaders();
    // Room for the slots it maps, libjpeg's largest store and the file; beyond that a reader is broken.
    const LockDownReport locked = lockDown(kSocket, std::uint64_t(kMaxMapped + 4) * kSlotBytes, trap);
    if (!locked.error.empty()) {
        const std::string text = "vimar-decoder: cannot lock down: " + locked.error + "\n";
        (void)!write(STDERR_FILENO, text.data(), text.size());
        return 3;
    }
    Reply ready;
    ready.kind = Kind::Ready;
    // percent carries the Landlock flag: 1 when it was applied.
    ready.percent = locked.landlock ? 1 : 0;
    // If Ready cannot be sent, the program is gone and there is nothing to serve.
    if (!sendReply(ready)) return 0;
    for (;;) {
        Request request;
        iovec io{&request, sizeof request};
        // Room for the two descriptors a request brings.
        alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))];
        msghdr message{};
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t n = recvmsg(kSocket, &message, 0);
        // The program closed its end. Nothing is left to clean up, and the libraries' exit handlers would
        // make calls the filter forbids.
        if (n == 0) _exit(0);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Any error other than EINTR also means the socket is unusable, and ends the worker
            // the same way.
            _exit(0);
        }
        int fds[2] = {-1, -1};
        int count = 0;
        // Only SCM_RIGHTS data is read. The first two descriptors are kept and any beyond them are
        // closed, so none stay open.
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
            const std::size_t got = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < got; ++i) {
                int fd;
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                if (count < 2)
                    fds[count++] = fd;
                else
                    close(fd);
            }
        }
        // A wrong size or magic discards the record and closes its descriptors.
        if (n != ssize_t(sizeof request) || request.magic != kMagic) {
            for (int fd : fds)
                if (fd >= 0) close(fd);
            continue;
        }
        switch (request.kind) {
        case Kind::Decode:
        case Kind::Reduce:
            // The file comes first, then the slot.
            serve(request, fds[0], fds[1]);
            break;
        case Kind::Warm:
            warm(request, fds[0]);
            break;
        // Cancel outside a request, TestFault and unknown kinds only have their descriptors
        // closed.
        default:
            for (int fd : fds)
                if (fd >= 0) close(fd);
            break;
        }
    }
}

} // namespace ip::sandbox
