// Each codec file defines one of these descriptors; io/codecs.cpp lists them.
#pragma once

#include "../io/codec.h"

namespace ip {
extern const Codec kJpegCodec;
extern const Codec kBmpCodec;
extern const Codec kGifCodec;
extern const Codec kPcxCodec;
extern const Codec kPngCodec;
extern const Codec kTiffCodec;
} // namespace ip
