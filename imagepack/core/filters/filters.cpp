/*
 * Keeps one table that pairs each filter's description and parameter ranges with the kernel
 * function that runs it, and serves both lookup and execution from it. apply finds the entry by
 * id, converts the picture to Format_RGB32 and turns strength into a weight in 128ths. It hands
 * the kernel an Args object that clamps every parameter and scales lengths. Afterwards it either
 * blends the result into the input in place or runs an empty pass of the same Bands object. The
 * table is built once on first use and never changes, so pointers into it stay valid for the
 * program's life.
 */
#include "filters.h"
#include "kernels.h"
#include "simd.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ip::filters {

namespace {

using namespace detail;

// With the default step 1 and 0 decimals the parameter moves in whole numbers; isLength stays
// false unless length() passes true.
ParamInfo param(const char* key, const char* label, double minimum, double maximum, double defaultValue,
                double step = 1, int decimals = 0, bool isLength = false) {
    return ParamInfo{QString::fromUtf8(key),
                     QString::fromUtf8(label),
                     minimum,
                     maximum,
                     defaultValue,
                     step,
                     decimals,
                     isLength};
}
// Differs from param() only in setting isLength, which makes Args multiply the clamped value by
// the length scale.
ParamInfo length(const char* key, const char* label, double minimum, double maximum, double defaultValue,
                 double step = 1, int decimals = 0) {
    return param(key, label, minimum, maximum, defaultValue, step, decimals, true);
}
// An on/off switch stored as a whole number from 0 to 1, off by default.
ParamInfo toggle(const char* key, const char* label) {
    return param(key, label, 0, 1, 0);
}

// The table's order is the catalogue's order, since catalogue() copies the infos in sequence.
struct Entry {
    FilterInfo info;
    Kernel kernel;
};

const std::vector<Entry>& entries() {
    // A function-local static is initialised once, even with several threads calling at the same
    // time, and is never modified afterwards.
    static const std::vector<Entry> table = [] {
        const QString adjust = QStringLiteral("Adjustments"), blur = QStringLiteral("Blur and Sharpen"),
                      art = QStringLiteral("Artistic"), distort = QStringLiteral("Distort"),
                      transform = QStringLiteral("Transform");
        // Builds one Entry; the parameter list is moved into the FilterInfo rather than copied.
        auto e = [](const char* id, const char* name, const QString& group, std::vector<ParamInfo> params,
                    Kernel kernel) {
            return Entry{FilterInfo{QString::fromUtf8(id), QString::fromUtf8(name), group, std::move(params)},
                         kernel};
        };
        return std::vector<Entry>{
            e("brightness-contrast", "Brightness and Contrast", adjust,
              {param("brightness", "Brightness", -100, 100, 0), param("contrast", "Contrast", -100, 100, 0)},
              brightnessContrast),
            e("levels", "Levels", adjust,
              {param("input-black", "Input black", 0, 255, 0),
               param("input-white", "Input white", 0, 255, 255), param("gamma", "Gamma", 0.1, 10, 1, 0.01, 2),
               param("output-black", "Output black", 0, 255, 0),
               param("output-white", "Output white", 0, 255, 255)},
              levels),
            e("auto-levels", "Auto Levels", adjust, {param("clip", "Clip (%)", 0, 10, 0.5, 0.1, 1)},
              autoLevels),
            e("gamma", "Gamma", adjust, {param("gamma", "Gamma", 0.1, 5, 1, 0.05, 2)}, gamma),
            e("hue-saturation", "Hue, Saturation and Lightness", adjust,
              {param("hue", "Hue", -180, 180, 0), param("saturation", "Saturation", -100, 100, 0),
               param("lightness", "Lightness", -100, 100, 0)},
              hueSaturation),
            e("color-balance", "Color Balance", adjust,
              {param("cyan-red", "Cyan - Red", -100, 100, 0),
               param("magenta-green", "Magenta - Green", -100, 100, 0),
               param("yellow-blue", "Yellow - Blue", -100, 100, 0)},
              colorBalance),
            e("grayscale", "Grayscale", adjust, {}, grayscale),
            e("sepia", "Sepia", adjust, {}, sepia),
            e("invert", "Invert", adjust, {}, invert),
            e("posterize", "Posterize", adjust, {param("levels", "Levels", 2, 64, 4)}, posterize),
            e("threshold", "Threshold", adjust, {param("level", "Level", 0, 255, 128)}, threshold),

            e("gaussian-blur", "Gaussian Blur", blur, {length("radius", "Radius", 0.1, 250, 2, 0.1, 1)},
              gaussianBlur),
            e("motion-blur", "Motion Blur", blur,
              {param("angle", "Angle", -180, 180, 0), length("distance", "Distance", 1, 500, 20)},
              motionBlur),
            e("unsharp-mask", "Unsharp Mask", blur,
              {param("amount", "Amount (%)", 1, 500, 100), length("radius", "Radius", 0.1, 250, 2, 0.1, 1),
               param("threshold", "Threshold", 0, 255, 0)},
              unsharpMask),
            e("sharpen", "Sharpen", blur, {param("amount", "Amount", 1, 100, 50)}, sharpen),
            e("median", "Median (Noise Reduction)", blur, {length("radius", "Radius", 1, 50, 2)}, median),
            e("add-noise", "Add Noise", blur,
              {param("amount", "Amount", 0, 100, 20), toggle("monochrome", "Monochrome"),
               param("seed", "Seed", 0, 99999, 1)},
              addNoise),

            e("emboss", "Emboss", art,
              {param("angle", "Angle", 0, 360, 135), length("distance", "Height", 0.5, 20, 1, 0.1, 1),
               param("amount", "Amount (%)", 1, 500, 100)},
              emboss),
            e("edge-detect", "Edge Detect", art,
              {param("amount", "Amount (%)", 10, 1000, 100), toggle("invert", "Dark edges on white")},
              edgeDetect),
            e("oil-paint", "Oil Paint", art,
              {length("radius", "Brush size", 1, 20, 3), param("levels", "Coarseness", 2, 64, 20)}, oilPaint),
            e("pencil-sketch", "Pencil Sketch", art,
              {length("radius", "Pencil tip size", 1, 100, 8), param("darkness", "Darkness", 0, 100, 40)},
              pencilSketch),
            e("pixelate", "Pixelate", art, {length("size", "Cell size", 2, 200, 8)}, pixelate),
            e("vignette", "Vignette", art,
              {param("amount", "Amount (%)", 0, 100, 60), param("radius", "Radius (%)", 0, 150, 60),
               param("softness", "Softness (%)", 1, 100, 50)},
              vignette),

            e("twirl", "Twirl", distort,
              {param("angle", "Angle", -720, 720, 90), param("radius", "Radius (%)", 1, 100, 100)}, twirl),

            e("rotate-90", "Rotate 90\u00b0 Right", transform, {}, rotate90),
            e("rotate-180", "Rotate 180\u00b0", transform, {}, rotate180),
            e("rotate-270", "Rotate 90\u00b0 Left", transform, {}, rotate270),
            e("flip-horizontal", "Flip Horizontal", transform, {}, flipHorizontal),
            e("flip-vertical", "Flip Vertical", transform, {}, flipVertical),
        };
    }();
    return table;
}

// Linear search on id, first match wins; nullptr for an unknown id, which apply answers by
// returning the picture untouched.
const Entry* entry(const QString& id) {
    for (const Entry& e : entries())
        if (e.info.id == id) return &e;
    return nullptr;
}

// result = input + (filtered - input) * weight, per channel, weight in 1/128ths; in place on `filtered`.
bool blend(const QImage& input, QImage& filtered, int weight, Bands& bands) {
    // The input is only read; the writable view covers `filtered`, which receives the blended
    // pixels.
    const Pixels in = Pixels::reading(input), out(filtered);
    // Rows [0, height) are split into bands, each call handling rows [first, end); a false result
    // is treated by apply as a cancelled run.
    return bands.run(in.height, [&](int first, int end, int) {
        // From apply the weight lies in 1..127; adding 64 before the shift by 7 rounds to nearest.
        // Example: a = 100, b = 200, w = 64 gives (100 * 64 + 64) >> 7 = 50, so 150.
        const v8hi w = v8hi{} + short(weight), half = v8hi{} + short(64);
        const std::size_t bytes = std::size_t(in.width) * 4;
        for (int y = first; y < end; ++y) {
            const auto* a = reinterpret_cast<const std::uint8_t*>(in.row(y));
            auto* b = reinterpret_cast<std::uint8_t*>(out.row(y));
            std::size_t i = 0;
            // Eight bytes, two pixels, per step; memcpy moves them to and from vectors with no
            // alignment requirement on the rows.
            for (; i + 8 <= bytes; i += 8) {
                v8qu va, vb;
                std::memcpy(&va, a + i, 8);
                std::memcpy(&vb, b + i, 8);
                const v8hi sa = __builtin_convertvector(va, v8hi), sb = __builtin_convertvector(vb, v8hi);
                // d * w with d in [-255, 255] and w < 128 stays within 16 bits.
                const v8hi r = sa + (((sb - sa) * w + half) >> 7);
                // The result always lies between the input byte and the filtered byte, so
                // narrowing back to bytes needs no clamping.
                const v8qu packed = __builtin_convertvector(r, v8qu);
                std::memcpy(b + i, &packed, 8);
            }
            // Leftover bytes when the width is odd: a 3-pixel row has 12 bytes, 8 in the loop
            // above and 4 here.
            for (; i < bytes; ++i)
                b[i] = std::uint8_t(a[i] + (((b[i] - a[i]) * weight + 64) >> 7));
        }
    });
}

} // namespace

namespace detail {

// A missing value takes the default, as does a non-finite one. The value is then held within
// [minimum, maximum]. Lengths are scaled after clamping, so a 0.1 radius at scale 0.25 becomes
// 0.025, below the minimum. An unknown key gives 0.
double Args::operator()(const char* key) const {
    for (const ParamInfo& p : info_.params) {
        if (p.key != QLatin1String(key)) continue;
        double v = params_.value(p.key, p.defaultValue);
        if (!std::isfinite(v)) v = p.defaultValue;
        v = std::clamp(v, p.minimum, p.maximum);
        return p.isLength ? v * lengthScale_ : v;
    }
    return 0;
}

// lround takes halves away from zero: 2.5 gives 3, -2.5 gives -3.
int Args::integer(const char* key) const {
    return int(std::lround((*this)(key)));
}

} // namespace detail

// Copied once from the table so callers see only the descriptions, in the same order.
const std::vector<FilterInfo>& catalogue() {
    static const std::vector<FilterInfo> infos = [] {
        std::vector<FilterInfo> out;
        for (const Entry& e : entries())
            out.push_back(e.info);
        return out;
    }();
    return infos;
}

// The pointer refers into the static copy and never dangles.
const FilterInfo* find(const QString& id) {
    const auto& all = catalogue();
    for (const FilterInfo& info : all)
        if (info.id == id) return &info;
    return nullptr;
}

QImage apply(const QString& id, const Params& params, double strength, const QImage& image,
             double lengthScale, const ProgressFn& progress) {
    const Entry* e = entry(id);
    // This early return skips the format conversion, so the caller gets its own picture back.
    if (image.isNull() || !e) return image;
    const QImage input =
        image.format() == QImage::Format_RGB32 ? image : image.convertToFormat(QImage::Format_RGB32);
    // A failed conversion, such as one out of memory, yields a null picture.
    if (input.isNull()) return {};
    if (!std::isfinite(strength)) strength = 1;
    // Strength is clamped, then scaled: 0.5 gives 64, and anything below 1/256 rounds to 0 and
    // returns the converted input.
    const int weight = int(std::lround(std::clamp(strength, 0.0, 1.0) * 128));
    if (weight == 0) return input;
    if (!std::isfinite(lengthScale) || lengthScale <= 0) lengthScale = 1;

    Bands bands(progress);
    // Weight 128 is the filter alone, so no blend is needed.
    const bool blended = weight < 128;
    // Tells Bands whether one more pass follows the kernel's work.
    bands.reserveAfter(blended ? 1 : 0);
    const Args args(e->info, params, lengthScale);
    QImage out = e->kernel(input, args, bands);
    // A null result or a cancel during the kernel both come back as a null picture.
    if (out.isNull() || bands.cancelled()) return {};
    // A picture whose size changed (a quarter turn of a rectangle) has nothing to blend with.
    if (blended && out.size() == input.size() ? !blend(input, out, weight, bands)
                                              : !bands.run(0, [](int, int, int) {}))
        return {};
    // Without blending this is the kernel's picture, which may have a different size from the
    // input.
    return out;
}

} // namespace ip::filters
