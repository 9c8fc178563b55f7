#include "colorprofile.h"

#include "io/limits.h"

#include <QMutex>
#include <QMutexLocker>
#include <lcms2.h>
#include <memory>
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

Transform makeTransform(const QByteArray& from, const QByteArray& to) {
    Profile source = open(from);
    if (!source) return nullptr;
    Profile target = to.isEmpty() ? Profile(cmsCreate_sRGBProfile()) : open(to);
    if (!target) target = Profile(cmsCreate_sRGBProfile());
    return Transform(
        cmsCreateTransform(source.get(), TYPE_BGRA_8, target.get(), TYPE_BGRA_8, kIntent, kFlags));
}

// Transforms made once per (picture profile, target profile) and kept for the life of the process: a
// viewer meets a handful of distinct profiles, so a short list searched by content suffices, and the
// comparison of a few KiB costs nothing next to a paint.
class TransformCache {
public:
    static TransformCache& instance() {
        static TransformCache cache;
        return cache;
    }
    // Null when no transform can be made; the answer is cached too, so a bad profile is judged once.
    cmsHTRANSFORM get(const QByteArray& from, const QByteArray& to) {
        QMutexLocker lock(&mutex_);
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            if (entries_[i].from == from && entries_[i].to == to) {
                if (i != 0) std::swap(entries_[i], entries_[0]); // most recent first
                return entries_[0].transform.get();
            }
        }
        // Transforms in use on other threads are never freed: the list only grows to its bound, and what
        // falls off it is kept alive in `retired_` (a profile-hostile session costs a few KiB per profile).
        Entry entry{from, to, makeTransform(from, to)};
        entries_.insert(entries_.begin(), std::move(entry));
        if (entries_.size() > kEntries) {
            retired_.push_back(std::move(entries_.back().transform));
            entries_.pop_back();
        }
        return entries_[0].transform.get();
    }

private:
    static constexpr std::size_t kEntries = 16;
    struct Entry {
        QByteArray from, to;
        Transform transform;
    };
    QMutex mutex_;
    std::vector<Entry> entries_;
    std::vector<Transform> retired_;
};

QByteArray& screenProfileStore() {
    static QByteArray profile;
    return profile;
}
QMutex& screenProfileMutex() {
    static QMutex mutex;
    return mutex;
}

bool convertRows(cmsHTRANSFORM transform, std::uint8_t* first, qsizetype stride, int width, int height) {
    if (!transform) return false;
    if (width <= 0 || height <= 0) return true;
    cmsDoTransformLineStride(transform, first, first, cmsUInt32Number(width), cmsUInt32Number(height),
                             cmsUInt32Number(stride), cmsUInt32Number(stride), 0, 0);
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
    if (!TransformCache::instance().get(copy, screenIccProfile())) return {};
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
    cmsHTRANSFORM transform = TransformCache::instance().get(profile, QByteArray());
    QImage result = picture;
    setIccProfile(result, {});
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
    return convertRows(TransformCache::instance().get(profile, screenIccProfile()), first, stride, width,
                       height);
}

} // namespace ip
