// Shared helpers of the JPEG and PNG codec tests: synthetic pictures, in-memory coding, pixel comparisons.
#pragma once

#include "core/io/codec.h"

#include <QByteArray>
#include <QImage>

namespace testing_jp {

const ip::Codec& jpegCodec();
const ip::Codec& pngCodec();

// Encodes into memory; `error` receives the writer's message.
QByteArray encodeToBytes(const ip::Codec& codec, const QImage& image, const ip::EncodeOptions& options,
                         QString* error = nullptr);
ip::Decoded decodeBytes(const ip::Codec& codec, const QByteArray& bytes,
                        const ip::DecodeOptions& options = {});

// A photo-like RGB32 picture without noise: soft gradients and a few hard-edged shapes.
QImage smoothPicture(int width, int height);
// Every pixel independent (deterministic noise): any lossless coder mistake shows.
QImage noisePicture(int width, int height, unsigned seed);

// Mean absolute difference per channel over rows [fromRow, toRow) of two RGB32 pictures of one size.
double meanAbsError(const QImage& a, const QImage& b, int fromRow = 0, int toRow = -1);
// Largest difference of any channel of any pixel.
int maxChannelDiff(const QImage& a, const QImage& b);
// True when every pixel of rows [fromRow, toRow) is 0xffffffff.
bool rowsAreWhite(const QImage& image, int fromRow, int toRow);

// A PNG chunk with its length and CRC.
QByteArray pngChunk(const char type[4], const QByteArray& data);

} // namespace testing_jp

namespace testing_jp {
// A progressive JPEG of `image` (RGB32) written by libjpeg directly, since the program's writer only makes
// sequential files.
QByteArray progressiveJpeg(const QImage& image, int quality);
// A sequential JPEG written by libjpeg with the luma sampling factors given (chroma at 1 x 1), or in grey.
QByteArray sampledJpeg(const QImage& image, int quality, int hSampling, int vSampling, bool grey = false);
// The picture libjpeg itself decodes from `jpeg` (accurate integer IDCT), as 0xffRRGGBB.
QImage libjpegPicture(const QByteArray& jpeg);
} // namespace testing_jp
