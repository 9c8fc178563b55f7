// Internal to the filter library: the kernels behind the catalogue. Each takes a non-null Format_RGB32
// picture and returns a new one, or a null QImage when cancelled or out of memory.
#pragma once

#include "bands.h"
#include "filters.h"

namespace ip::filters::detail {

// A filter's parameters as its kernel reads them: held within the ranges of the catalogue (a missing or
// non-finite value takes the default), lengths already multiplied by the preview's scale.
class Args {
public:
    Args(const FilterInfo& info, const Params& params, double lengthScale)
        : info_(info), params_(params), lengthScale_(lengthScale) {}
    double operator()(const char* key) const;
    int integer(const char* key) const;

private:
    const FilterInfo& info_;
    const Params& params_;
    double lengthScale_;
};

using Kernel = QImage (*)(const QImage& source, const Args& args, Bands& bands);

// Point operations (point.cpp).
QImage brightnessContrast(const QImage&, const Args&, Bands&);
QImage levels(const QImage&, const Args&, Bands&);
QImage autoLevels(const QImage&, const Args&, Bands&);
QImage gamma(const QImage&, const Args&, Bands&);
QImage hueSaturation(const QImage&, const Args&, Bands&);
QImage colorBalance(const QImage&, const Args&, Bands&);
QImage grayscale(const QImage&, const Args&, Bands&);
QImage sepia(const QImage&, const Args&, Bands&);
QImage invert(const QImage&, const Args&, Bands&);
QImage posterize(const QImage&, const Args&, Bands&);
QImage threshold(const QImage&, const Args&, Bands&);

// Blurs and sharpening (blur.cpp, histogram.cpp).
QImage gaussianBlur(const QImage&, const Args&, Bands&);
QImage motionBlur(const QImage&, const Args&, Bands&);
QImage unsharpMask(const QImage&, const Args&, Bands&);
QImage sharpen(const QImage&, const Args&, Bands&);
QImage median(const QImage&, const Args&, Bands&);
QImage addNoise(const QImage&, const Args&, Bands&);

// Artistic and distortions (artistic.cpp, histogram.cpp).
QImage emboss(const QImage&, const Args&, Bands&);
QImage edgeDetect(const QImage&, const Args&, Bands&);
QImage oilPaint(const QImage&, const Args&, Bands&);
QImage pencilSketch(const QImage&, const Args&, Bands&);
QImage pixelate(const QImage&, const Args&, Bands&);
QImage vignette(const QImage&, const Args&, Bands&);
QImage twirl(const QImage&, const Args&, Bands&);

// Transforms (transform.cpp).
QImage rotate90(const QImage&, const Args&, Bands&);
QImage rotate180(const QImage&, const Args&, Bands&);
QImage rotate270(const QImage&, const Args&, Bands&);
QImage flipHorizontal(const QImage&, const Args&, Bands&);
QImage flipVertical(const QImage&, const Args&, Bands&);

// Shared by several kernels. gaussian() runs two passes of `bands`; sigma in pixels, <= 0 copies.
QImage gaussian(const QImage& source, double sigma, Bands& bands);
// The median of radius 1 or 2 into `out`, of the source's size, in one pass; false when cancelled.
bool networkMedian(const QImage& source, QImage& out, int radius, Bands& bands);
// One pass: out = f(row of source pixels, row of out pixels, width) for every row.
QImage mapRows(const QImage& source, Bands& bands,
               const std::function<void(const std::uint32_t* in, std::uint32_t* out, int width, int y)>& f);

} // namespace ip::filters::detail
