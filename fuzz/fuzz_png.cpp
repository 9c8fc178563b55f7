// libFuzzer target for the PNG reader. Whatever the direct reader takes must come out exactly as the
// libpng reader reads it: the same pixels, sizes and message.
#include "codecs/png_read.h"
#include "fuzz_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vimar_fuzz::decodeWith(".PNG", data, size);
    const std::span<const std::uint8_t> bytes(data, size);
    ip::Decoded direct;
    if (!ip::png::decodeDirect(bytes, {}, direct)) return 0;
    const ip::Decoded reference = ip::png::decodeWithLibpng(bytes, {});
    if (direct.fileWidth != reference.fileWidth || direct.fileHeight != reference.fileHeight ||
        direct.error != reference.error || direct.image != reference.image)
        std::abort();
    return 0;
}
