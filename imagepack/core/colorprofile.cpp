#include "colorprofile.h"

#include "io/limits.h"

#include <QMutex>
#include <QMutexLocker>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <lcms2.h>
#include <limits>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

namespace ip {

namespace {

// Base64 in the metadata, not the raw bytes: Qt's own writers (the thumbnail cache's PNG) store a
// picture's text as text chunks, and a profile is full of NULs.
const QString kProfileKey = QStringLiteral("vimar.icc");

struct ProfileCloser {
    void operator()(void* p) const {
        if (p) cmsCloseProfile(p);
    }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

struct TransformDeleter {
    void operator()(void* t) const {
        if (t) cmsDeleteTransform(t);
    }
};
using Transform = std::unique_ptr<void, TransformDeleter>;

Profile open(const QByteArray& bytes) {
    if (bytes.isEmpty() || std::size_t(bytes.size()) > kMaxIccProfileBytes) return nullptr;
    return Profile(cmsOpenProfileFromMem(bytes.constData(), cmsUInt32Number(bytes.size())));
}

// The bytes of a profile made here. lcms stamps the moment of making into the header, so the same picture
// would carry different bytes from one second, or one process (a decoder worker, the program), to the
// next: a saved file would change with nothing changed, and a decode could not be compared with another.
// Every profile made here therefore carries one fixed date (bytes 24-35: year, month, day, h, m, s).
QByteArray savedProfile(const Profile& profile) {
    cmsUInt32Number size = 0;
    if (!profile || !cmsSaveProfileToMem(profile.get(), nullptr, &size) || size < 36) return {};
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    if (!cmsSaveProfileToMem(profile.get(), bytes.data(), &size)) return {};
    static constexpr unsigned char kMade[12] = {0x07, 0xe8, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0}; // 2024-01-01
    std::memcpy(bytes.data() + 24, kMade, sizeof kMade);
    return bytes;
}

// One layout for every picture: QImage's 32-bit pixels are B, G, R, A bytes on little-endian machines, and
// RGB32's 0xff filler is carried like an alpha byte, so converted RGB32 stays valid RGB32.
static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "TYPE_BGRA_8 matches QImage's 32-bit pixels");
// NOCACHE: one transform is shared by the painting thread and the thumbnail workers, and lcms's one-pixel
// cache is the only state a transform would otherwise change while it runs.
constexpr cmsUInt32Number kFlags = cmsFLAGS_COPY_ALPHA | cmsFLAGS_NOCACHE;
// Perceptual, as photo viewers draw: a camera's table-based profile maps its wide gamut in gracefully, and
// a matrix profile (nearly every file's) has only the colorimetric mapping, which lcms then uses.
constexpr cmsUInt32Number kIntent = INTENT_PERCEPTUAL;

Profile openTarget(const QByteArray& to) {
    Profile target = to.isEmpty() ? nullptr : open(to);
    return target ? std::move(target) : Profile(cmsCreate_sRGBProfile());
}

// The matrix-and-curves profiles of nearly every photo (Display P3, Adobe RGB, ProPhoto) and screen,
// converted with the very numbers lcms uses for them, but in a loop a compiler keeps tight: lcms's own
// 8-bit path costs 8 ns a pixel here, 17 ms for a full-HD paint (see bench_color_managed). Its 8-bit
// matrix-shaper path works in 1.14 fixed point: input curves tabulated at the 256 levels, one 3 x 3
// matrix, a clip, output curves tabulated at 16385 steps of light. A more exact float path differs from
// it by two levels in the deepest shadows of a pure-gamma target (sRGB blue on an Adobe RGB screen:
// (2, 2, 250) against lcms's (0, 3, 250)), so the same arithmetic is done here and the results are lcms's
// own. Between profiles with the same primaries lcms joins the curves instead; those are per channel, and
// taken from lcms itself.
class MatrixShaper {
public:
    // Null unless both profiles are plain matrix-and-curves ones for this intent (a table, A2B or B2A,
    // would take precedence in lcms and is left to it), and unless the result agrees with `transform` on a
    // grid that includes the darkest levels: whatever lcms does differently (a black point offset, a
    // future version's rounding) then goes through lcms rather than showing other colours.
    static std::unique_ptr<MatrixShaper> make(cmsHPROFILE source, cmsHPROFILE target,
                                              cmsHTRANSFORM transform) {
        const cmsTagSignature sourceTables[] = {cmsSigAToB0Tag, cmsSigAToB1Tag, cmsSigAToB2Tag,
                                                cmsSigDToB0Tag, cmsSigDToB1Tag, cmsSigDToB2Tag};
        const cmsTagSignature targetTables[] = {cmsSigBToA0Tag, cmsSigBToA1Tag, cmsSigBToA2Tag,
                                                cmsSigBToD0Tag, cmsSigBToD1Tag, cmsSigBToD2Tag};
        if (!cmsIsMatrixShaper(source) || !cmsIsMatrixShaper(target)) return nullptr;
        for (cmsTagSignature tag : sourceTables)
            if (cmsIsTag(source, tag)) return nullptr;
        for (cmsTagSignature tag : targetTables)
            if (cmsIsTag(target, tag)) return nullptr;
        double from[3][3], to[3][3];
        if (!colorants(source, from) || !colorants(target, to)) return nullptr;
        double inverse[3][3];
        if (!invert(to, inverse)) return nullptr;
        double matrix[3][3];
        bool identity = true;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) {
                double sum = 0;
                for (int k = 0; k < 3; ++k)
                    sum += inverse[r][k] * from[k][c];
                matrix[r][c] = sum;
                // lcms's own test for a matrix it drops.
                identity = identity && std::abs(sum - (r == c ? 1.0 : 0.0)) < 1.0 / 65535.0;
            }
        auto result = std::make_unique<MatrixShaper>();
        if (identity ? !result->tabulate(transform) : !result->fixedPoint(source, target, matrix))
            return nullptr;
        if (!result->agrees(transform)) return nullptr;
        return result;
    }

    // BGRA bytes in place; the fourth byte is left as it is.
    void convert(std::uint8_t* p, int width) const {
        if (perChannel_) {
            for (int x = 0; x < width; ++x, p += 4) {
                p[2] = levels_[0][p[2]];
                p[1] = levels_[1][p[1]];
                p[0] = levels_[2][p[0]];
            }
            return;
        }
#ifdef __SSE2__
        // One pixel's three channels in the lanes of one register: each input level's column of the
        // matrix, already multiplied by its light, is looked up whole; the rounding shift and the clip are
        // one instruction each for all three.
        const __m128i round = _mm_set1_epi32(0x2000), zero = _mm_setzero_si128(), top = _mm_set1_epi16(kOne);
        for (int x = 0; x < width; ++x, p += 4) {
            const __m128i sum = _mm_add_epi32(
                _mm_add_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(columns_[0][p[2]])),
                              _mm_load_si128(reinterpret_cast<const __m128i*>(columns_[1][p[1]]))),
                _mm_load_si128(reinterpret_cast<const __m128i*>(columns_[2][p[0]])));
            const __m128i light = _mm_srai_epi32(_mm_add_epi32(sum, round), 14);
            // Saturating to 16 bits keeps the sign, so the clip to 0 .. 1.0 is right for any sum.
            const __m128i index = _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(light, light), zero), top);
            p[2] = out_[0][_mm_extract_epi16(index, 0)];
            p[1] = out_[1][_mm_extract_epi16(index, 1)];
            p[0] = out_[2][_mm_extract_epi16(index, 2)];
        }
#else
        for (int x = 0; x < width; ++x, p += 4) {
            const std::int32_t* r = columns_[0][p[2]];
            const std::int32_t* g = columns_[1][p[1]];
            const std::int32_t* b = columns_[2][p[0]];
            for (int k = 0; k < 3; ++k) {
                const std::int32_t light = (r[k] + g[k] + b[k] + 0x2000) >> 14;
                p[2 - k] = out_[k][light < 0 ? 0 : light > kOne ? kOne : light];
            }
        }
#endif
    }

private:
    static constexpr int kOne = 1 << 14; // 1.0 in lcms's 1.14 fixed point

    static std::int32_t fixed14(double v) {
        return std::int32_t(std::floor(v * 16384.0 + 0.5));
    }

    // lcms's tables for an 8-bit matrix-shaper transform, the matrix columns premultiplied by them.
    bool fixedPoint(cmsHPROFILE source, cmsHPROFILE target, const double matrix[3][3]) {
        const cmsTagSignature curves[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
        std::int32_t in[3][256];
        for (int c = 0; c < 3; ++c) {
            const auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(source, curves[c]));
            const auto* out = static_cast<const cmsToneCurve*>(cmsReadTag(target, curves[c]));
            if (!curve || !out) return false;
            for (int v = 0; v < 256; ++v) {
                const float light = cmsEvalToneCurveFloat(curve, float(v / 255.0));
                if (!(std::abs(light) <= 4.0f)) return false;
                in[c][v] = fixed14(light);
            }
            cmsToneCurve* reverse = cmsReverseToneCurveEx(4096, out);
            if (!reverse) return false;
            for (int k = 0; k <= kOne; ++k) {
                float v = cmsEvalToneCurveFloat(reverse, float(k / 16384.0));
                v = v < 0 ? 0 : v > 1 ? 1 : v;
                // To 16 bits and then to 8, rounding each time, as lcms's 8-bit output does.
                const double word = std::floor(double(v) * 65535.0 + 0.5);
                out_[c][k] = std::uint8_t((std::uint32_t(word) * 65281u + 8388608u) >> 24);
            }
            cmsFreeToneCurve(reverse);
        }
        for (int r = 0; r < 3; ++r) {
            // The three products and the rounding must fit the 32 bits they are summed in (lcms's own
            // sums would overflow too); a curve or matrix that large is left to lcms.
            std::int64_t largest = 0x2000;
            for (int c = 0; c < 3; ++c) {
                if (!(std::abs(matrix[r][c]) < 64.0)) return false;
                const std::int64_t m = fixed14(matrix[r][c]);
                std::int64_t column = 0;
                for (int v = 0; v < 256; ++v)
                    column = std::max(column, std::abs(m * in[c][v]));
                largest += column;
            }
            if (largest > std::numeric_limits<std::int32_t>::max()) return false;
            for (int c = 0; c < 3; ++c)
                for (int v = 0; v < 256; ++v)
                    columns_[c][v][r] = fixed14(matrix[r][c]) * in[c][v];
        }
        for (int c = 0; c < 3; ++c)
            for (int v = 0; v < 256; ++v)
                columns_[c][v][3] = 0;
        return true;
    }

    // The same primaries: each channel through its own curves, as lcms's transform gives it.
    bool tabulate(cmsHTRANSFORM transform) {
        std::uint8_t ramp[256][4];
        for (int v = 0; v < 256; ++v)
            ramp[v][0] = ramp[v][1] = ramp[v][2] = ramp[v][3] = std::uint8_t(v);
        cmsDoTransform(transform, ramp, ramp, 256);
        for (int v = 0; v < 256; ++v) {
            levels_[0][v] = ramp[v][2];
            levels_[1][v] = ramp[v][1];
            levels_[2][v] = ramp[v][0];
        }
        perChannel_ = true;
        return true;
    }

    // Every combination of 16 levels per channel, thick in the shadows, against lcms: equal or refused.
    bool agrees(cmsHTRANSFORM transform) const {
        static const std::uint8_t levels[16] = {0,  1,  2,  3,   5,   8,   13,  21,
                                                34, 55, 89, 128, 170, 200, 254, 255};
        std::vector<std::uint8_t> ours, theirs;
        ours.reserve(16 * 16 * 16 * 4);
        for (std::uint8_t r : levels)
            for (std::uint8_t g : levels)
                for (std::uint8_t b : levels)
                    ours.insert(ours.end(), {b, g, r, 255});
        theirs = ours;
        const int count = int(ours.size() / 4);
        convert(ours.data(), count);
        cmsDoTransform(transform, theirs.data(), theirs.data(), cmsUInt32Number(count));
        return ours == theirs;
    }

    // The colorant tags as the columns of the matrix from light to the connection space.
    static bool colorants(cmsHPROFILE profile, double m[3][3]) {
        const cmsTagSignature tags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
        for (int c = 0; c < 3; ++c) {
            const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, tags[c]));
            if (!xyz) return false;
            m[0][c] = xyz->X;
            m[1][c] = xyz->Y;
            m[2][c] = xyz->Z;
        }
        return true;
    }

    static bool invert(const double a[3][3], double out[3][3]) {
        const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                           a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
        if (!(std::abs(det) > 1e-9)) return false;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) {
                const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
                out[r][c] = (a[r1][c1] * a[r2][c2] - a[r1][c2] * a[r2][c1]) / det;
            }
        return true;
    }

    bool perChannel_ = false;
    std::uint8_t levels_[3][256];                 // per channel (same primaries)
    alignas(16) std::int32_t columns_[3][256][4]; // matrix column c times the input light of each level
    std::uint8_t out_[3][kOne + 1];               // output level at each 1.14 step of light
};

// One conversion from a picture's profile to a target: lcms's transform, which also proves the profile
// usable, and the fast path when both are matrix-and-curves profiles.
class Converter {
public:
    static std::shared_ptr<const Converter> make(const QByteArray& from, const QByteArray& to) {
        Profile source = open(from);
        if (!source) return nullptr;
        Profile target = openTarget(to);
        auto converter = std::make_shared<Converter>();
        converter->transform_.reset(
            cmsCreateTransform(source.get(), TYPE_BGRA_8, target.get(), TYPE_BGRA_8, kIntent, kFlags));
        if (!converter->transform_) return nullptr;
        converter->fast_ = MatrixShaper::make(source.get(), target.get(), converter->transform_.get());
        return converter;
    }

    void convert(std::uint8_t* first, qsizetype stride, int width, int height) const {
        if (width <= 0 || height <= 0) return;
        // A full-screen paint is two million pixels: shared with a second thread the work halves (the
        // thread costs some 50 microseconds to start). The rows go in bands that either thread takes as
        // it comes free, and the paint waits only for bands the helper has taken: on a loaded machine
        // the helper may get no core for milliseconds, and the painting thread then does it all rather
        // than wait for it to start.
        if (std::int64_t(width) * height < (std::int64_t(1) << 18) || height < 2 * kBandRows ||
            std::thread::hardware_concurrency() < 2) {
            rows(first, stride, width, height);
            return;
        }
        struct Shared {
            std::atomic<int> next{0}, done{0};
        };
        const auto shared = std::make_shared<Shared>();
        const int bands = (height + kBandRows - 1) / kBandRows;
        const auto work = [=, this](Shared& state) {
            for (int band; (band = state.next.fetch_add(1)) < bands;) {
                const int top = band * kBandRows;
                rows(first + stride * top, stride, width, std::min(kBandRows, height - top));
                state.done.fetch_add(1, std::memory_order_release);
            }
        };
        // The helper holds the shared counters only: once every band is taken it touches nothing else,
        // so it may still be starting after the paint is over.
        try {
            std::thread([shared, work] { work(*shared); }).detach();
        } catch (const std::system_error&) {
            // No thread to be had: this one does every band.
        }
        work(*shared);
        while (shared->done.load(std::memory_order_acquire) < bands)
            std::this_thread::yield();
    }

private:
    void rows(std::uint8_t* first, qsizetype stride, int width, int height) const {
        if (fast_) {
            for (int y = 0; y < height; ++y)
                fast_->convert(first + stride * y, width);
            return;
        }
        cmsDoTransformLineStride(transform_.get(), first, first, cmsUInt32Number(width),
                                 cmsUInt32Number(height), cmsUInt32Number(stride), cmsUInt32Number(stride), 0,
                                 0);
    }

    static constexpr int kBandRows = 32;

    Transform transform_;
    std::unique_ptr<MatrixShaper> fast_;
};

// Converters made once per (picture profile, target profile) and kept: a viewer meets a handful of
// distinct profiles, so a short list searched by content suffices, and comparing a few KiB costs nothing
// next to a paint. Shared pointers, so one in use on another thread outlives its eviction.
class ConverterCache {
public:
    static ConverterCache& instance() {
        static ConverterCache cache;
        return cache;
    }
    // Null when no transform can be made; the answer is cached too, so a bad profile is judged once.
    std::shared_ptr<const Converter> get(const QByteArray& from, const QByteArray& to) {
        QMutexLocker lock(&mutex_);
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            if (entries_[i].from == from && entries_[i].to == to) {
                if (i != 0) std::swap(entries_[i], entries_[0]); // most recent first
                return entries_[0].converter;
            }
        }
        entries_.insert(entries_.begin(), Entry{from, to, Converter::make(from, to)});
        if (entries_.size() > kEntries) entries_.pop_back();
        return entries_[0].converter;
    }

private:
    static constexpr std::size_t kEntries = 16;
    struct Entry {
        QByteArray from, to;
        std::shared_ptr<const Converter> converter;
    };
    QMutex mutex_;
    std::vector<Entry> entries_;
};

QByteArray& screenProfileStore() {
    static QByteArray profile;
    return profile;
}
QMutex& screenProfileMutex() {
    static QMutex mutex;
    return mutex;
}

// A copy of the picture whose metadata lacks the profile's key altogether. QImage has no way to remove a
// text key, and one set empty would still go into every file Qt writes (the thumbnail cache's PNGs, the
// clipboard's) as an empty text chunk.
QImage withoutProfile(const QImage& picture) {
    QImage copy(picture.size(), picture.format());
    if (copy.isNull()) return picture;
    const std::size_t rowBytes = std::size_t(std::min(copy.bytesPerLine(), picture.bytesPerLine()));
    for (int y = 0; y < copy.height(); ++y)
        std::memcpy(copy.scanLine(y), picture.constScanLine(y), rowBytes);
    copy.setColorTable(picture.colorTable());
    copy.setDotsPerMeterX(picture.dotsPerMeterX());
    copy.setDotsPerMeterY(picture.dotsPerMeterY());
    copy.setOffset(picture.offset());
    for (const QString& key : picture.textKeys())
        if (key != kProfileKey) copy.setText(key, picture.text(key));
    return copy;
}

bool convertRows(const std::shared_ptr<const Converter>& converter, std::uint8_t* first, qsizetype stride,
                 int width, int height) {
    if (!converter) return false;
    converter->convert(first, stride, width, height);
    return true;
}

} // namespace

QByteArray iccProfileOf(const QImage& picture) {
    const QString text = picture.text(kProfileKey);
    if (text.isEmpty()) return {};
    return QByteArray::fromBase64(text.toLatin1());
}

void setIccProfile(QImage& picture, const QByteArray& profile) {
    if (picture.isNull()) return;
    if (profile.isEmpty()) {
        if (!picture.text(kProfileKey).isEmpty()) picture.setText(kProfileKey, QString());
        return;
    }
    // Setting text detaches the picture: never for nothing, since a copy of a large picture costs a lot.
    const QString text = QString::fromLatin1(profile.toBase64());
    if (picture.text(kProfileKey) != text) picture.setText(kProfileKey, text);
}

QByteArray acceptedIccProfile(std::span<const std::uint8_t> bytes) {
    // The header alone is 128 bytes and a tag table follows; anything shorter is not a profile.
    if (bytes.size() < 132 || bytes.size() > kMaxIccProfileBytes) return {};
    // lcms reads a tag only when a transform needs it, so a profile whose other tags point outside it (or
    // that was cut short) would pass it and fail later, in whatever reads the description or copies it on.
    // The whole tag table is checked against the size the header states, and that against the bytes.
    const auto be32 = [&bytes](std::size_t at) {
        return std::uint32_t(bytes[at]) << 24 | std::uint32_t(bytes[at + 1]) << 16 |
               std::uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
    };
    const std::uint32_t declared = be32(0);
    if (declared < 132 || declared > bytes.size()) return {};
    const std::uint32_t tags = be32(128);
    if (tags == 0 || tags > (declared - 132) / 12) return {};
    for (std::uint32_t t = 0; t < tags; ++t) {
        const std::uint32_t offset = be32(132 + 12 * t + 4), size = be32(132 + 12 * t + 8);
        if (offset < 132 || offset > declared || size > declared - offset) return {};
    }
    bytes = bytes.first(declared);
    const QByteArray copy(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    Profile profile = open(copy);
    if (!profile) return {};
    // The pictures are RGB: a CMYK profile left behind by a converted CMYK JPEG, or a grey one, does not
    // describe their numbers.
    if (cmsGetColorSpace(profile.get()) != cmsSigRgbData) return {};
    const cmsProfileClassSignature cls = cmsGetDeviceClass(profile.get());
    if (cls == cmsSigLinkClass || cls == cmsSigAbstractClass || cls == cmsSigNamedColorClass) return {};
    // Making the transform reads every tag it needs: a broken tag table or curve fails here, at open,
    // rather than at the first paint. The transform is kept for that paint (screen profile or sRGB).
    if (!ConverterCache::instance().get(copy, screenIccProfile())) return {};
    return copy;
}

void attachIccProfile(Decoded& result, std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    result.iccProfile = acceptedIccProfile(bytes);
    setIccProfile(result.image, result.iccProfile);
}

QString iccProfileDescription(const QByteArray& bytes) {
    Profile profile = open(bytes);
    if (!profile) return {};
    const cmsUInt32Number size =
        cmsGetProfileInfoASCII(profile.get(), cmsInfoDescription, "en", "US", nullptr, 0);
    if (size <= 1) return {};
    std::vector<char> text(size);
    cmsGetProfileInfoASCII(profile.get(), cmsInfoDescription, "en", "US", text.data(), size);
    return QString::fromLatin1(text.data()).trimmed();
}

QByteArray makeRgbProfile(double gamma, const double* c) {
    static const double kSrgb[8] = {0.3127, 0.3290, 0.64, 0.33, 0.30, 0.60, 0.15, 0.06};
    if (!c) c = kSrgb;
    if (!(gamma > 0.01 && gamma < 100)) return {};
    const cmsCIExyY white{c[0], c[1], 1.0};
    const cmsCIExyYTRIPLE primaries{{c[2], c[3], 1.0}, {c[4], c[5], 1.0}, {c[6], c[7], 1.0}};
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 1.0 / gamma);
    if (!curve) return {};
    cmsToneCurve* curves[3] = {curve, curve, curve};
    Profile profile(cmsCreateRGBProfile(&white, &primaries, curves));
    cmsFreeToneCurve(curve);
    return savedProfile(profile);
}

QImage convertedToSrgb(const QImage& picture) {
    const QByteArray profile = iccProfileOf(picture);
    if (profile.isEmpty() || picture.isNull()) return picture;
    const auto transform = ConverterCache::instance().get(profile, QByteArray());
    QImage result = withoutProfile(picture);
    if (!transform) return result;
    if (result.colorCount() > 0) {
        // A palette picture: its colours are the numbers the profile describes.
        QList<QRgb> table = result.colorTable();
        convertRows(transform, reinterpret_cast<std::uint8_t*>(table.data()), table.size() * 4,
                    int(table.size()), 1);
        result.setColorTable(table);
        return result;
    }
    if (result.format() != QImage::Format_RGB32 && result.format() != QImage::Format_ARGB32)
        result =
            result.convertToFormat(result.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    convertRows(transform, result.bits(), result.bytesPerLine(), result.width(), result.height());
    return result;
}

QByteArray srgbIccProfile() {
    static const QByteArray bytes = savedProfile(Profile(cmsCreate_sRGBProfile()));
    return bytes;
}

QByteArray acceptedScreenProfile(const QByteArray& profile) {
    if (profile.isEmpty()) return {};
    // The screen's profile is the target of every transform: it must take sRGB's colours in.
    Profile opened = open(profile);
    Profile srgb(cmsCreate_sRGBProfile());
    if (opened && cmsGetColorSpace(opened.get()) == cmsSigRgbData &&
        Transform(cmsCreateTransform(srgb.get(), TYPE_BGRA_8, opened.get(), TYPE_BGRA_8, kIntent, kFlags)))
        return profile;
    return {};
}

void setScreenIccProfile(const QByteArray& profile) {
    const QByteArray accepted = acceptedScreenProfile(profile);
    QMutexLocker lock(&screenProfileMutex());
    screenProfileStore() = accepted;
}

QByteArray screenIccProfile() {
    QMutexLocker lock(&screenProfileMutex());
    return screenProfileStore();
}

bool convertToScreen(const QByteArray& profile, const QByteArray& screen, std::uint8_t* first,
                     qsizetype stride, int width, int height) {
    return convertRows(ConverterCache::instance().get(profile, screen), first, stride, width, height);
}

bool convertToScreen(const QByteArray& profile, std::uint8_t* first, qsizetype stride, int width,
                     int height) {
    return convertToScreen(profile, screenIccProfile(), first, stride, width, height);
}

} // namespace ip
