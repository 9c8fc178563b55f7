// Drawing a picture that carries an ICC profile: what the painter would put on the screen is made in an
// offscreen copy of the area, converted from the picture's profile to the screen's, then blitted. Only the
// pixels being painted are converted, so the cost follows the window, not the picture. Untagged pictures
// never come here and are drawn exactly as before.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QWidget>
#include <QWindow>
#include <functional>

namespace ip {

// The profile of the screen `widget`'s window is on; empty means sRGB. On X, the "ICC Profiles in X"
// convention: the first monitor of a root window has _ICC_PROFILE, monitor N (N >= 1, in the Xinerama
// order) _ICC_PROFILE_N on the same root window. Read once per screen and kept until a root window's
// profile property or the screens change. Without an X display, ip::screenIccProfile().
QByteArray screenProfileOf(const QWidget* widget);

// Follows, for one widget, the profile its paints convert to: the widget is painted anew when its window
// moves to a screen with another profile, or when a screen's profile is set, changed or removed.
class ScreenProfileWatch : public QObject {
public:
    explicit ScreenProfileWatch(QWidget* widget) : widget_(widget) {}
    // The profile to convert to in the paint under way; from then on its changes repaint the widget.
    QByteArray forPaint();

private:
    void recheck();

    QWidget* widget_;
    QPointer<QWindow> window_;
    QByteArray painted_;
    bool watching_ = false;
};

// The profile to draw a picture with that holds sRGB numbers (a thumbnail: the shared thumbnail cache's
// convention, and what the program makes of a tagged file's reduction) on a screen with profile `screen`:
// sRGB's own when the screen has a profile of its own, so that it is converted to it as the picture's
// window is; empty on an sRGB screen, where it is drawn as today.
QByteArray srgbContentProfile(const QByteArray& screen);

// Draws what `draw` paints over `area` (in the painter's coordinates, with no scaling between them and the
// device) converted from `profile` to `screen`. `alpha`: the picture has transparency, kept through the
// conversion. `scratch` is the caller's reusable buffer.
void drawColorManaged(QPainter& painter, const QRect& area, const QByteArray& profile,
                      const QByteArray& screen, bool alpha, const std::function<void(QPainter&)>& draw,
                      QImage& scratch);

// The same for `source` of `image` at its natural size, placed at `at`: the rows are copied, not painted.
void drawColorManaged(QPainter& painter, const QPoint& at, const QImage& image, const QRect& source,
                      const QByteArray& profile, const QByteArray& screen, QImage& scratch);

// The converted pixels of the part of a picture last painted, kept between paints in the drawn picture's
// own coordinates (its corner at 0, 0): a paint of the same picture at the same size converts only what
// it did not have, so an expose, a repaint or a drag that reveals a strip costs the strip, not the screen.
class ConvertedView {
public:
    // Paints `area` of the drawn picture (relative to its corner, which is at `corner` in the painter).
    // `produce` draws that picture's unconverted pixels of a rectangle (drawn coordinates) into an image of
    // its size. `key` names the picture's pixels and mapping: another key, or another `screen` profile to
    // convert to, drops what is kept.
    struct Key {
        qint64 image = 0;
        QSize drawn;
        QByteArray profile;
        bool alpha = false, smooth = false;
        bool operator==(const Key&) const = default;
    };
    void draw(QPainter& painter, QPoint corner, const QRect& area, const Key& key, const QByteArray& screen,
              const std::function<void(QImage& into, const QRect& from)>& produce);
    void clear();

private:
    Key key_;
    QByteArray screen_; // the screen profile the kept pixels were converted to
    QRect kept_;
    QImage pixels_, next_;
};

} // namespace ip
