// libFuzzer target for the TIFF reader.
#include "fuzz_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return vimar_fuzz::decodeWith(".TIF", data, size);
}
