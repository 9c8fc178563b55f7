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

// The profile to draw a picture with that holds sRGB numbers (a thumbnail: the shared thumbnail cache's
// convention, and what the program makes of a tagged file's reduction): sRGB's own when the screen has a
// profile of its own, so that it is converted to it as the picture's window is; empty on an sRGB screen,
// where it is drawn as today. Reads the screen's profile, so it is called at paint, not before.
QByteArray srgbContentProfile();

// Draws what `draw` paints over `area` (in the painter's coordinates, with no scaling between them and the
// device) converted from `profile`. `alpha`: the picture has transparency, kept through the conversion.
// `scratch` is the caller's reusable buffer.
void drawColorManaged(QPainter& painter, const QRect& area, const QByteArray& profile, bool alpha,
                      const std::function<void(QPainter&)>& draw, QImage& scratch);

// The same for `source` of `image` at its natural size, placed at `at`: the rows are copied, not painted.
void drawColorManaged(QPainter& painter, const QPoint& at, const QImage& image, const QRect& source,
                      const QByteArray& profile, QImage& scratch);

// The converted pixels of the part of a picture last painted, kept between paints in the drawn picture's
// own coordinates (its corner at 0, 0): a paint of the same picture at the same size converts only what
// it did not have, so an expose, a repaint or a drag that reveals a strip costs the strip, not the screen.
class ConvertedView {
public:
    // Paints `area` of the drawn picture (relative to its corner, which is at `corner` in the painter).
    // `produce` draws that picture's unconverted pixels of a rectangle (drawn coordinates) into an image of
    // its size. `key` names the picture's pixels and mapping: another key drops what is kept.
    struct Key {
        qint64 image = 0;
        QSize drawn;
        QByteArray profile;
        bool alpha = false, smooth = false;
        bool operator==(const Key&) const = default;
    };
    void draw(QPainter& painter, QPoint corner, const QRect& area, const Key& key,
              const std::function<void(QImage& into, const QRect& from)>& produce);
    void clear();

private:
    Key key_;
    QByteArray screen_; // the screen profile the kept pixels were converted to
    QRect kept_;
    QImage pixels_, next_;
};

} // namespace ip
