// The effects library: found and loaded at run time on first use, its functions looked up by name, and run
// on pictures. The library is a module of its own (its C interface is effects/vimar_effects.h).
#pragma once

#include "progress.h"

#include <QImage>
#include <QString>
#include <functional>

namespace ip {

// The module's file name, as the program looks for it and names it in messages.
QString effectsModuleName();
// Tests: look for this module (a bare name or a path) instead; an empty name restores the real one.
void setEffectsModule(const QString& fileName);

// The loaded module, or null when it cannot be loaded. Looked for in the executable's folder, then along the
// loader's usual path. Once loaded it stays loaded; a failure is tried afresh at the next use.
class EffectsLibrary {
public:
    static EffectsLibrary* load();
    // A function of the module by its exported name, or null when the module lacks it.
    void* function(const char* name) const;

private:
    explicit EffectsLibrary(void* handle) : handle_(handle) {}
    void* handle_;
};

enum class EffectResult {
    Done,
    Cancelled, // the progress answer stopped it; the picture is left as it was
    Failed,    // the function refused (a result the program does not report); the picture is left as it was
    Exception, // the library failed inside; the picture is left as it was
};

// Each runs one of the module's functions on `picture`, which on Done holds the result and otherwise keeps
// its content. `function` is what EffectsLibrary::function gave for the effect's name.
//  - border fade and tile maker give a 24-bit picture (a palette picture is converted: the blends make
//    colours its palette lacks);
//  - brighten keeps a palette picture's class, indices and palette size and brightens the palette.
EffectResult runFade(void* function, QImage& picture, int left, int top, int right, int bottom, int edge,
                     int red, int green, int blue, const ProgressFn& progress);
EffectResult runTile(void* function, QImage& picture, const ProgressFn& progress);
EffectResult runBrightness(void* function, QImage& picture, int amount);

} // namespace ip
