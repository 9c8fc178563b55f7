// libFuzzer target for the PNG reader.
#include "fuzz_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return vimar_fuzz::decodeWith(".PNG", data, size);
}
