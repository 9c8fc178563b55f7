// Drawing a picture that carries an ICC profile: what the painter would put on the screen is made in an
// offscreen copy of the area, converted from the picture's profile to the screen's, then blitted. Only the
// pixels being painted are converted, so the cost follows the window, not the picture. Untagged pictures
// never come here and are drawn exactly as before.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QPainter>
#include <functional>

namespace ip {

// Reads the screen's profile (the X root window's _ICC_PROFILE) into setScreenIccProfile() the first time
// it is called; later calls cost an atomic load. Without an X display the screen is taken as sRGB.
void loadScreenIccProfileOnce();

// Draws what `draw` paints over `area` (in the painter's coordinates, with no scaling between them and the
// device) converted from `profile`. `alpha`: the picture has transparency, kept through the conversion.
// `scratch` is the caller's reusable buffer.
void drawColorManaged(QPainter& painter, const QRect& area, const QByteArray& profile, bool alpha,
                      const std::function<void(QPainter&)>& draw, QImage& scratch);

// The same for `source` of `image` at its natural size, placed at `at`: the rows are copied, not painted.
void drawColorManaged(QPainter& painter, const QPoint& at, const QImage& image, const QRect& source,
                      const QByteArray& profile, QImage& scratch);

} // namespace ip
