#include "colorprofile.h"

#include "io/limits.h"

#include <QMutex>
#include <QMutexLocker>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <lcms2.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <memory>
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
// converted as lcms converts them between two such profiles (curves to light, one 3 x 3 matrix through
// the D50 connection space, clipped, inverse curves) but in a loop a compiler keeps tight: lcms's own
// 8-bit path costs 8 ns a pixel here, 17 ms for a full-HD paint (see bench_color_managed).
class MatrixShaper {
public:
    // Null unless both profiles are plain matrix-and-curves ones for this intent: a table (A2B, B2A)
    // would take precedence in lcms, and is left to it.
    static std::unique_ptr<MatrixShaper> make(cmsHPROFILE source, cmsHPROFILE target) {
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
        auto result = std::make_unique<MatrixShaper>();
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) {
                double sum = 0;
                for (int k = 0; k < 3; ++k)
                    sum += inverse[r][k] * from[k][c];
                result->matrix_[r][c] = float(sum);
            }
        const cmsTagSignature curves[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
        const auto fillColumns = [&result](int c) {
            for (int v = 0; v < 256; ++v) {
                for (int r = 0; r < 3; ++r)
                    result->columns_[c][v][r] = result->matrix_[r][c] * result->in_[c][v];
                result->columns_[c][v][3] = 0;
            }
        };
        for (int c = 0; c < 3; ++c) {
            const auto* in = static_cast<const cmsToneCurve*>(cmsReadTag(source, curves[c]));
            const auto* out = static_cast<const cmsToneCurve*>(cmsReadTag(target, curves[c]));
            if (!in || !out) return nullptr;
            for (int v = 0; v < 256; ++v)
                result->in_[c][v] = cmsEvalToneCurveFloat(in, float(v) / 255.0f);
            fillColumns(c);
            cmsToneCurve* reverse = cmsReverseToneCurve(out);
            if (!reverse) return nullptr;
            for (int k = 0; k <= kSteps; ++k) {
                const float root = float(k) / kSteps;
                const float v = cmsEvalToneCurveFloat(reverse, root * root) * 255.0f + 0.5f;
                result->out_[c][k] = std::uint8_t(v <= 0 ? 0 : v >= 255 ? 255 : v);
            }
            cmsFreeToneCurve(reverse);
        }
        return result;
    }

    // BGRA bytes in place; the fourth byte is left as it is.
    void convert(std::uint8_t* p, int width) const {
#ifdef __SSE2__
        // One pixel's three channels in the lanes of one register: each input level's column of the
        // matrix, already multiplied by its light, is looked up whole, and the clip, the root and the
        // rounding are one instruction each for all three.
        const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
        const __m128 scale = _mm_set1_ps(float(kSteps)), half = _mm_set1_ps(0.5f);
        for (int x = 0; x < width; ++x, p += 4) {
            __m128 light =
                _mm_add_ps(_mm_add_ps(_mm_load_ps(columns_[0][p[2]]), _mm_load_ps(columns_[1][p[1]])),
                           _mm_load_ps(columns_[2][p[0]]));
            light = _mm_min_ps(_mm_max_ps(light, zero), one);
            const __m128i index = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(_mm_sqrt_ps(light), scale), half));
            p[2] = out_[0][_mm_cvtsi128_si32(index)];
            p[1] = out_[1][_mm_cvtsi128_si32(_mm_srli_si128(index, 4))];
            p[0] = out_[2][_mm_cvtsi128_si32(_mm_srli_si128(index, 8))];
        }
#else
        const float(*m)[3] = matrix_;
        for (int x = 0; x < width; ++x, p += 4) {
            const float r = in_[0][p[2]], g = in_[1][p[1]], b = in_[2][p[0]];
            p[2] = out_[0][step(m[0][0] * r + m[0][1] * g + m[0][2] * b)];
            p[1] = out_[1][step(m[1][0] * r + m[1][1] * g + m[1][2] * b)];
            p[0] = out_[2][step(m[2][0] * r + m[2][1] * g + m[2][2] * b)];
        }
#endif
    }

private:
    // The inverse curves are sampled evenly in the square root of light, not in light: a pure power curve
    // (Adobe RGB's, a screen's) is steepest near black, where even 16384 steps of light leave the darkest
    // levels two or three apart; 4096 steps of its root keep every level within one of lcms.
    static constexpr int kSteps = 4096;

    [[maybe_unused]] static int step(float light) {
        if (!(light > 0)) return 0;
        const float s = std::sqrt(light) * kSteps + 0.5f;
        return s >= kSteps ? kSteps : int(s);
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

    float in_[3][256];
    float matrix_[3][3];
    alignas(16) float columns_[3][256][4]; // matrix column c times in_[c][level], padded to four lanes
    std::uint8_t out_[3][kSteps + 1];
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
        converter->fast_ = MatrixShaper::make(source.get(), target.get());
        return converter;
    }

    void convert(std::uint8_t* first, qsizetype stride, int width, int height) const {
        if (width <= 0 || height <= 0) return;
        // A full-screen paint is two million pixels: split between two threads the work halves, and the
        // second thread costs some 50 microseconds to start.
        if (std::int64_t(width) * height >= (std::int64_t(1) << 18) && height >= 2 &&
            std::thread::hardware_concurrency() > 1) {
            const int half = height / 2;
            std::thread other([=, this] { rows(first + stride * half, stride, width, height - half); });
            rows(first, stride, width, half);
            other.join();
            return;
        }
        rows(first, stride, width, height);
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
    if (!profile) return {};
    cmsUInt32Number size = 0;
    if (!cmsSaveProfileToMem(profile.get(), nullptr, &size) || size == 0) return {};
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    if (!cmsSaveProfileToMem(profile.get(), bytes.data(), &size)) return {};
    return bytes;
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
    static const QByteArray bytes = [] {
        Profile srgb(cmsCreate_sRGBProfile());
        cmsUInt32Number size = 0;
        if (!srgb || !cmsSaveProfileToMem(srgb.get(), nullptr, &size) || size == 0) return QByteArray();
        QByteArray saved(qsizetype(size), Qt::Uninitialized);
        if (!cmsSaveProfileToMem(srgb.get(), saved.data(), &size)) return QByteArray();
        return saved;
    }();
    return bytes;
}

void setScreenIccProfile(const QByteArray& profile) {
    QByteArray accepted;
    if (!profile.isEmpty()) {
        // The screen's profile is the target of every transform: it must take sRGB's colours in.
        Profile opened = open(profile);
        Profile srgb(cmsCreate_sRGBProfile());
        if (opened && cmsGetColorSpace(opened.get()) == cmsSigRgbData &&
            Transform(
                cmsCreateTransform(srgb.get(), TYPE_BGRA_8, opened.get(), TYPE_BGRA_8, kIntent, kFlags)))
            accepted = profile;
    }
    QMutexLocker lock(&screenProfileMutex());
    screenProfileStore() = accepted;
}

QByteArray screenIccProfile() {
    QMutexLocker lock(&screenProfileMutex());
    return screenProfileStore();
}

bool convertToScreen(const QByteArray& profile, std::uint8_t* first, qsizetype stride, int width,
                     int height) {
    return convertRows(ConverterCache::instance().get(profile, screenIccProfile()), first, stride, width,
                       height);
}

} // namespace ip
