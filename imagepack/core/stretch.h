// The plain stretching copy: nearest-neighbour scaling that drops or repeats pixels and never blends.
#pragma once

#include <QImage>
#include <QString>

namespace ip {

// `source` scaled to width x height: target pixel (x, y) is source pixel (x * sw / w, y * sh / h), so
// enlarging twice repeats every pixel in both directions and halving keeps the even rows and columns.
// The result keeps the source's pixel format and palette. A width or height of 0 gives an empty picture; an
// empty source gives a white picture of the size. A negative size or one past the pixel cap gives an empty
// picture and `error` says why (set to empty otherwise); nothing is allocated then.
QImage stretchNearest(const QImage& source, int width, int height, QString& error);

// The pixel copy of stretchNearest into a picture already made, of the source's format and any size.
void stretchNearestInto(const QImage& source, QImage& target);

} // namespace ip
