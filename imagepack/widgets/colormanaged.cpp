#include "colormanaged.h"

#include "colorprofile.h"
#include "io/limits.h"

#include <QGuiApplication>
#include <QRegion>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <xcb/xcb.h>

namespace ip {

namespace {

// The whole property: the root window's _ICC_PROFILE, format 8, as the "ICC Profiles in X" convention
// (version 0.4) has it.
QByteArray rootWindowProfile() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection) return {};
    const xcb_screen_iterator_t screen = xcb_setup_roots_iterator(xcb_get_setup(connection));
    if (!screen.rem) return {};
    static const char kAtom[] = "_ICC_PROFILE";
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, sizeof kAtom - 1, kAtom), nullptr);
    if (!atom) return {};
    const xcb_atom_t name = atom->atom;
    std::free(atom);
    if (name == XCB_ATOM_NONE) return {}; // nobody ever set it
    // The request's length is in 32-bit units; the profile bound keeps a hostile property from costing
    // memory, and a longer one is ignored (bytes_after) rather than cut.
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(connection,
                               xcb_get_property(connection, 0, screen.data->root, name, XCB_ATOM_ANY, 0,
                                                std::uint32_t(kMaxIccProfileBytes / 4)),
                               nullptr);
    if (!reply) return {};
    QByteArray profile;
    if (reply->format == 8 && reply->bytes_after == 0)
        profile = QByteArray(static_cast<const char*>(xcb_get_property_value(reply)),
                             xcb_get_property_value_length(reply));
    std::free(reply);
    return profile;
}

void convertScratch(QImage& scratch, const QByteArray& profile) {
    convertToScreen(profile, scratch.bits(), scratch.bytesPerLine(), scratch.width(), scratch.height());
}

// A buffer of `size` and `format`, reused from paint to paint: a full-screen paint would otherwise
// allocate and fault in 8 MB each time.
QImage& scratchOf(QImage& scratch, const QSize& size, QImage::Format format) {
    if (scratch.format() != format || scratch.width() < size.width() || scratch.height() < size.height())
        scratch = QImage(size.expandedTo(scratch.size()), format);
    return scratch;
}

} // namespace

void loadScreenIccProfileOnce() {
    // Read once: the property changes only when the user calibrates the screen, and a window drawn anew
    // by then is a small price next to a round trip to the X server at every paint.
    static std::once_flag once;
    std::call_once(once, [] { setScreenIccProfile(rootWindowProfile()); });
}

QByteArray srgbContentProfile() {
    loadScreenIccProfileOnce();
    return screenIccProfile().isEmpty() ? QByteArray() : srgbIccProfile();
}

void drawColorManaged(QPainter& painter, const QRect& area, const QByteArray& profile, bool alpha,
                      const std::function<void(QPainter&)>& draw, QImage& scratch) {
    if (area.isEmpty()) return;
    loadScreenIccProfileOnce();
    // Not premultiplied: the colours are converted as they are, and the alpha byte is carried over.
    QImage& buffer = scratchOf(scratch, area.size(), alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    QImage part(buffer.bits(), area.width(), area.height(), buffer.bytesPerLine(), buffer.format());
    if (alpha) part.fill(Qt::transparent);
    {
        QPainter offscreen(&part);
        offscreen.setRenderHints(painter.renderHints());
        offscreen.translate(-area.topLeft());
        draw(offscreen);
    }
    convertScratch(part, profile);
    painter.drawImage(area.topLeft(), part);
}

void drawColorManaged(QPainter& painter, const QPoint& at, const QImage& image, const QRect& source,
                      const QByteArray& profile, QImage& scratch) {
    const QRect from = source & image.rect();
    if (from.isEmpty()) return;
    const bool alpha = image.hasAlphaChannel();
    if (alpha || image.format() != QImage::Format_RGB32) {
        drawColorManaged(
            painter, QRect(at + (from.topLeft() - source.topLeft()), from.size()), profile, alpha,
            [&](QPainter& p) { p.drawImage(at + (from.topLeft() - source.topLeft()), image, from); },
            scratch);
        return;
    }
    loadScreenIccProfileOnce();
    QImage& buffer = scratchOf(scratch, from.size(), QImage::Format_RGB32);
    QImage part(buffer.bits(), from.width(), from.height(), buffer.bytesPerLine(), buffer.format());
    const std::size_t rowBytes = std::size_t(from.width()) * 4;
    for (int y = 0; y < from.height(); ++y)
        std::memcpy(part.scanLine(y), image.constScanLine(from.top() + y) + std::size_t(from.left()) * 4,
                    rowBytes);
    convertScratch(part, profile);
    painter.drawImage(at + (from.topLeft() - source.topLeft()), part);
}

void ConvertedView::clear() {
    key_ = Key();
    kept_ = QRect();
    pixels_ = QImage();
    next_ = QImage();
}

void ConvertedView::draw(QPainter& painter, QPoint corner, const QRect& area, const Key& key,
                         const std::function<void(QImage& into, const QRect& from)>& produce) {
    if (area.isEmpty()) return;
    loadScreenIccProfileOnce();
    const QByteArray screen = screenIccProfile();
    if (!(key == key_) || screen != screen_) {
        key_ = key;
        screen_ = screen;
        kept_ = QRect();
    }
    const QImage::Format format = key.alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    if (next_.format() != format || next_.width() < area.width() || next_.height() < area.height())
        next_ = QImage(area.size().expandedTo(next_.size()), format);
    QImage view(next_.bits(), area.width(), area.height(), next_.bytesPerLine(), format);
    // What is kept is copied across; every other rectangle of the area is drawn and converted.
    const QRect reused = area & kept_;
    const std::size_t bytes = 4;
    for (int y = reused.top(); y <= reused.bottom(); ++y)
        std::memcpy(view.scanLine(y - area.top()) + std::size_t(reused.left() - area.left()) * bytes,
                    pixels_.constScanLine(y - kept_.top()) +
                        std::size_t(reused.left() - kept_.left()) * bytes,
                    std::size_t(reused.width()) * bytes);
    for (const QRect& r : QRegion(area) - QRegion(reused)) {
        QImage part(view.scanLine(r.top() - area.top()) + std::size_t(r.left() - area.left()) * bytes,
                    r.width(), r.height(), view.bytesPerLine(), format);
        if (key.alpha) part.fill(Qt::transparent);
        produce(part, r);
        convertScratch(part, key.profile);
    }
    painter.drawImage(corner + area.topLeft(), view);
    // The area just painted is what is kept: the two buffers change places.
    std::swap(pixels_, next_);
    kept_ = area;
}

} // namespace ip
