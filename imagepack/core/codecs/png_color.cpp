#include "png_color.h"

#include "../colorprofile.h"
#include "../io/limits.h"

#include <cmath>
#include <cstring>
#include <zlib.h>

namespace ip::png {

namespace {

std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// Inflates an iCCP stream, refusing one that grows past the profile bound (a small chunk may hold a
// bomb) or that ends early.
QByteArray inflateProfile(const std::uint8_t* data, std::size_t size) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return {};
    QByteArray out;
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = uInt(size);
    int status = Z_OK;
    while (status == Z_OK) {
        const qsizetype done = out.size();
        if (std::size_t(done) >= kMaxIccProfileBytes + 1) break;
        const qsizetype room =
            qMin<qsizetype>(qsizetype(64 << 10), qsizetype(kMaxIccProfileBytes + 1) - done);
        out.resize(done + room);
        z.next_out = reinterpret_cast<Bytef*>(out.data() + done);
        z.avail_out = uInt(room);
        status = inflate(&z, Z_NO_FLUSH);
        out.resize(done + room - qsizetype(z.avail_out));
        if (status == Z_BUF_ERROR && z.avail_in == 0) break; // truncated
    }
    inflateEnd(&z);
    if (status != Z_STREAM_END || std::size_t(out.size()) > kMaxIccProfileBytes) return {};
    return out;
}

} // namespace

QByteArray colorProfile(std::span<const std::uint8_t> data) {
    static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    const std::uint8_t* d = data.data();
    const std::size_t size = data.size();
    if (size < 8 || std::memcmp(d, kSignature, 8) != 0) return {};
    bool srgb = false;
    double gamma = 0; // 0: no gAMA
    double chrm[8];
    bool haveChrm = false;
    const std::uint8_t* iccp = nullptr;
    std::size_t iccpSize = 0;
    for (std::size_t i = 8; i + 8 <= size;) {
        const std::uint32_t length = be32(d + i);
        if (length > size - i - 8) break;
        const std::uint8_t* type = d + i + 4;
        const std::uint8_t* body = d + i + 8;
        if (!std::memcmp(type, "IDAT", 4) || !std::memcmp(type, "IEND", 4)) break;
        // The first of each counts, as libpng takes it.
        if (!std::memcmp(type, "iCCP", 4) && !iccp) {
            iccp = body;
            iccpSize = length;
        } else if (!std::memcmp(type, "sRGB", 4) && length == 1) {
            srgb = true;
        } else if (!std::memcmp(type, "gAMA", 4) && length == 4 && gamma == 0) {
            gamma = be32(body) / 100000.0;
        } else if (!std::memcmp(type, "cHRM", 4) && length == 32 && !haveChrm) {
            for (int k = 0; k < 8; ++k)
                chrm[k] = be32(body + 4 * k) / 100000.0;
            haveChrm = true;
        }
        i += std::size_t(length) + 12;
    }
    if (iccp) {
        // name (1-79 bytes), NUL, compression method 0, zlib stream
        const void* nul = std::memchr(iccp, 0, std::min<std::size_t>(iccpSize, 80));
        if (!nul) return {};
        const std::size_t at = std::size_t(static_cast<const std::uint8_t*>(nul) - iccp) + 1;
        if (at < 2 || at + 1 > iccpSize || iccp[at] != 0) return {};
        return inflateProfile(iccp + at + 1, iccpSize - at - 1);
    }
    if (srgb || (gamma == 0 && !haveChrm)) return {};
    // sRGB's own primaries and the usual 1/2.2 exponent are what most files restate: those stay untagged,
    // drawn as today. (A 2.2 power curve is not sRGB's exactly, but they differ by under a level in the
    // mid-tones and no viewer of such files has ever drawn the difference.)
    static const double kSrgb[8] = {0.3127, 0.3290, 0.64, 0.33, 0.30, 0.60, 0.15, 0.06};
    bool srgbPrimaries = true;
    if (haveChrm)
        for (int k = 0; k < 8; ++k)
            srgbPrimaries = srgbPrimaries && std::abs(chrm[k] - kSrgb[k]) < 0.001;
    if (gamma == 0) gamma = 1 / 2.2;
    if (srgbPrimaries && std::abs(gamma - 1 / 2.2) < 0.001) return {};
    return makeRgbProfile(gamma, haveChrm ? chrm : nullptr);
}

QByteArray iccpChunk(const QByteArray& profile) {
    uLongf size = compressBound(uLong(profile.size()));
    QByteArray chunk("ICC Profile\0\0", 13); // the name, its NUL, compression method 0
    chunk.resize(13 + qsizetype(size));
    if (compress2(reinterpret_cast<Bytef*>(chunk.data() + 13), &size,
                  reinterpret_cast<const Bytef*>(profile.constData()), uLong(profile.size()), 9) != Z_OK)
        return {};
    chunk.resize(13 + qsizetype(size));
    return chunk;
}

} // namespace ip::png
