// The two things the image pack's core needs from its surroundings, as seams the window layer fills in:
// where error boxes go, and the screen's depth (for the automatic colour classes). The core itself knows
// nothing of windows, so that codecs can be tested, fuzzed and benchmarked alone.
#pragma once

#include <QString>
#include <functional>

namespace ip {

// The image pack's own error box. The default writes to stderr; the windows install the platform's
// message box.
using ErrorSink = std::function<void(const QString& message)>;
void setErrorSink(ErrorSink sink);
void reportError(const QString& message);

// Bits per pixel of the screen. The default answers 32.
using ScreenBitsProvider = std::function<int()>;
void setScreenBitsProvider(ScreenBitsProvider provider);
int screenBitsPerPixel();

} // namespace ip
