// The device pixels along a window's right and bottom edges that Qt does not paint on an X11 screen scaled
// by a fractional ratio, and the X11 filter that fills them.
#pragma once

#include <QRect>
#include <QSize>
#include <vector>

namespace platform {

// Qt holds a window's size in whole logical pixels: a window that the window manager makes `device` pixels
// wide is taken as round(device / ratio) logical pixels and painted as round(logical * ratio) device pixels,
// which at 1.75 falls one short for every seventh size (a client 1322 rows high is painted over 1321). The
// window keeps whatever that row last showed (the manager's frame, an older picture) until it is drawn on:
// the rectangles of `device` left unpainted, in the window's device pixels; empty when Qt paints all of it.
std::vector<QRect> unpaintedEdges(QSize device, double ratio);

// Installs, once for the application object, a filter of the X11 events that fills those edges of the
// program's windows with the window's background whenever a window is resized or shown again. Does nothing on
// other platforms.
void fillUnpaintedEdges();

} // namespace platform
