#include "effects.h"

#include "vimar_effects.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <dlfcn.h>
#include <exception>
#include <memory>
#include <unordered_map>

namespace ip {

namespace {

QString& moduleOverride() {
    static QString name;
    return name;
}

// The folder of the running executable, also before (or without) a QCoreApplication.
QString executableFolder() {
    if (QCoreApplication::instance()) return QCoreApplication::applicationDirPath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(QLatin1Char('/'), 0, -2);
}

// Carries the progress answer into the module and an exception thrown by the handler back out of it:
// nothing may unwind through the module's C frames.
struct ProgressBridge {
    const ProgressFn* progress;
    std::exception_ptr failure;

    static int32_t call(void* context, int32_t percent) {
        auto* self = static_cast<ProgressBridge*>(context);
        if (self->failure) return 1;
        try {
            return *self->progress && (*self->progress)(percent) ? 1 : 0;
        } catch (...) {
            self->failure = std::current_exception();
            return 1;
        }
    }
};

VimarPixels describe(QImage& image) {
    VimarPixels p{};
    if (image.isNull()) return p;
    p.bits = image.bits(); // detaches: the picture and the undo stack keep their pixels
    p.width = image.width();
    p.height = image.height();
    p.bytesPerLine = image.bytesPerLine();
    p.layout = VIMAR_XRGB32;
    return p;
}

// Fade and tile work on 32-bit pixels: anything else is converted first.
QImage trueColour(const QImage& picture) {
    if (picture.isNull() || picture.format() == QImage::Format_RGB32 ||
        picture.format() == QImage::Format_ARGB32)
        return picture;
    return picture.convertToFormat(picture.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
}

EffectResult finish(int32_t code, ProgressBridge* bridge, QImage& picture, QImage& work) {
    if (bridge && bridge->failure) std::rethrow_exception(bridge->failure);
    switch (code) {
    case VIMAR_EFFECT_OK:
        picture = work;
        return EffectResult::Done;
    case VIMAR_EFFECT_CANCELLED:
        return EffectResult::Cancelled;
    case VIMAR_EFFECT_EXCEPTION:
        return EffectResult::Exception;
    default:
        return EffectResult::Failed;
    }
}

} // namespace

QString effectsModuleName() {
    return moduleOverride().isEmpty() ? QStringLiteral(VIMAR_EFFECTS_MODULE) : moduleOverride();
}

void setEffectsModule(const QString& fileName) {
    moduleOverride() = fileName;
}

EffectsLibrary* EffectsLibrary::load() {
    // One object per module file, owned here so that exit frees it. The module itself stays mapped for the
    // life of the process: an effect's code may still be on the stack of an operation that the quit cut
    // short.
    static std::unordered_map<QString, std::unique_ptr<EffectsLibrary>> loaded;
    const QString name = effectsModuleName();
    if (const auto found = loaded.find(name); found != loaded.end()) return found->second.get();
    QStringList candidates;
    if (!name.contains(QLatin1Char('/'))) candidates << QDir(executableFolder()).filePath(name);
    candidates
        << name; // a bare name: the loader's own search (LD_LIBRARY_PATH, the cache, the system folders)
    for (const QString& candidate : candidates) {
        if (void* handle = dlopen(QFile::encodeName(candidate).constData(), RTLD_NOW | RTLD_LOCAL)) {
            auto& library = loaded[name];
            library.reset(new EffectsLibrary(handle));
            return library.get();
        }
    }
    return nullptr;
}

void* EffectsLibrary::function(const char* name) const {
    return dlsym(handle_, name);
}

EffectResult runFade(void* function, QImage& picture, int left, int top, int right, int bottom, int edge,
                     int red, int green, int blue, const ProgressFn& progress) {
    QImage work = trueColour(picture);
    const VimarPixels pixels = describe(work);
    ProgressBridge bridge{&progress, {}};
    const int32_t code = reinterpret_cast<VimarFadeFn>(function)(&pixels, left, top, right, bottom, edge, red,
                                                                 green, blue, &ProgressBridge::call, &bridge);
    return finish(code, &bridge, picture, work);
}

EffectResult runTile(void* function, QImage& picture, const ProgressFn& progress) {
    QImage work = trueColour(picture);
    const VimarPixels pixels = describe(work);
    ProgressBridge bridge{&progress, {}};
    const int32_t code = reinterpret_cast<VimarTileFn>(function)(&pixels, &ProgressBridge::call, &bridge);
    return finish(code, &bridge, picture, work);
}

EffectResult runBrightness(void* function, QImage& picture, int amount) {
    const auto brighten = reinterpret_cast<VimarBrightnessFn>(function);
    if (picture.colorCount() > 0) {
        // A palette picture (4, 8 or 1 bit): its colours are in the table, which alone changes.
        QList<QRgb> table = picture.colorTable();
        VimarPixels pixels{};
        pixels.width = picture.width();
        pixels.height = picture.height();
        pixels.layout = VIMAR_INDEXED;
        pixels.palette = table.data();
        pixels.paletteSize = int32_t(table.size());
        QImage work = picture;
        const int32_t code = brighten(&pixels, amount, nullptr, nullptr);
        if (code == VIMAR_EFFECT_OK) work.setColorTable(table);
        return finish(code, nullptr, picture, work);
    }
    QImage work = trueColour(picture);
    const VimarPixels pixels = describe(work);
    const int32_t code = brighten(&pixels, amount, nullptr, nullptr);
    return finish(code, nullptr, picture, work);
}

} // namespace ip
