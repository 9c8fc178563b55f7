// Joining whole deflate streams made apart. libdeflate compresses faster than zlib at the same size but only
// whole buffers, each ending in a block marked final; PNG wants one stream for all the rows.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ip::deflate {

// Turns the complete raw deflate stream of `size` bytes at `data` into one that another stream may follow:
// its last block loses the mark of the final block, and an empty stored block after it ends the stream on a
// byte boundary, as zlib's sync flush would have. `data` must have room for 5 bytes more; `size` becomes
// the new length. False, with the bytes in an unspecified state, when the stream is not complete.
bool continueAfter(std::uint8_t* data, std::size_t& size);

} // namespace ip::deflate
