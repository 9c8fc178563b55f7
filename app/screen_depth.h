// Screens the program cannot draw on. Qt 6 draws only on screens of 15 bits per pixel or more; on fewer
// it shows nothing and its widgets crash when painted, so the program refuses such a screen at start-up.
#pragma once

#include <QString>
#include <optional>

// The depth of a screen is supported from this many bits per pixel up.
constexpr int kMinScreenDepth = 15;

// The message for a screen of `depth` bits per pixel, or nothing when the depth is supported.
std::optional<QString> UnsupportedDepthMessage(int depth);

// Shows `text` in a box captioned `caption` on the X display named by DISPLAY, drawn with the X server's
// own means (Qt could not draw it), and returns when the user closes it. Returns false, showing nothing,
// when the display cannot be reached.
bool ShowPlainX11MessageBox(const QString& caption, const QString& text);
