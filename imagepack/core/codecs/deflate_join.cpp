// Joining whole deflate streams made apart, for writers that deflate in parallel with libdeflate.
#include "deflate_join.h"

#include <vector>
#include <zlib.h>

namespace ip::deflate {

// Where the last block starts is found by walking the blocks with zlib's inflate (Z_BLOCK), which stops
// after each end-of-block code and says how many bits of the byte it stopped in are still unread.
bool continueAfter(std::uint8_t* data, std::size_t& size) {
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return false;
    thread_local std::vector<std::uint8_t> sink(std::size_t(1) << 16);
    z.next_in = data;
    z.avail_in = uInt(size);
    std::uint64_t lastStart = 0, end = 0;
    bool complete = false;
    for (;;) {
        z.next_out = sink.data();
        z.avail_out = uInt(sink.size());
        const int rc = inflate(&z, Z_BLOCK);
        if (rc != Z_OK && rc != Z_BUF_ERROR) break;
        if (z.data_type & 128) {
            const std::uint64_t at = 8 * std::uint64_t(z.total_in) - unsigned(z.data_type & 7);
            if (z.data_type & 64) {
                end = at;
                complete = true;
                break;
            }
            lastStart = at;
        }
        if (rc == Z_BUF_ERROR) break; // no progress: the stream stops short
    }
    inflateEnd(&z);
    const std::uint8_t finalBit = std::uint8_t(1u << (lastStart & 7));
    if (!complete || !(data[lastStart >> 3] & finalBit) || (end + 7) / 8 > size) return false;
    data[lastStart >> 3] &= std::uint8_t(~finalBit);
    std::size_t at = std::size_t(end >> 3);
    const unsigned used = unsigned(end & 7); // bits of the last block in its last byte
    if (used) data[at++] &= std::uint8_t((1u << used) - 1);
    // The stored block's 3 header bits are zeros: in the last byte's padding when 3 bits are left there,
    // else in a byte of their own. Then LEN 0 and its complement.
    if (used == 0 || used > 5) data[at++] = 0;
    for (std::uint8_t byte : {0x00, 0x00, 0xff, 0xff})
        data[at++] = byte;
    size = at;
    return true;
}

} // namespace ip::deflate
