/*
 * Works out which device pixels Qt leaves unpainted at a fractional scale, and on X11 paints them
 * from a native event filter. The filter caches each window's device size from ConfigureNotify or
 * a geometry query and drops it on DestroyNotify. After a ConfigureNotify or the last Expose of a
 * burst, it fills a top-level widget's edges with its background colour; events are never
 * consumed.
 */
#include "unpaintededge.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QColor>
#include <QGuiApplication>
#include <QPalette>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <unordered_map>
#include <xcb/xcb.h>

namespace platform {

std::vector<QRect> unpaintedEdges(QSize device, double ratio) {
    // Qt's own conversions, both ways rounded to the nearest (qRound, halves up).
    const auto painted = [ratio](int length) {
        // At 1.75 a height of 1322 gives round(755.43) = 755 logical rows and round(1321.25) =
        // 1321 painted rows, which leaves one row.
        const int logical = qRound(length * (1.0 / ratio));
        return std::min(length, qRound(logical * ratio));
    };
    const int width = painted(device.width()), height = painted(device.height());
    std::vector<QRect> edges;
    // The right strip covers the full height and the bottom one only the painted width, so their
    // shared corner is counted once.
    if (width < device.width()) edges.emplace_back(width, 0, device.width() - width, device.height());
    if (height < device.height()) edges.emplace_back(0, height, width, device.height() - height);
    return edges;
}

namespace {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T> using XcbReply = std::unique_ptr<T, FreeDeleter>;

bool wholeRatio(double ratio) {
    return ratio == std::round(ratio);
}

// A child of the application object, so that it goes with it.
class EdgeFiller : public QObject, public QAbstractNativeEventFilter {
public:
    static constexpr const char* kName = "unpaintedEdgeFiller";
    EdgeFiller(xcb_connection_t* connection, QObject* parent) : QObject(parent), c_(connection) {
        setObjectName(QLatin1String(kName));
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        // The top bit only marks an event sent by another client, so it is masked off before the
        // type is matched.
        switch (event->response_type & 0x7f) {
        case XCB_CONFIGURE_NOTIFY: {
            const auto* configure = reinterpret_cast<const xcb_configure_notify_event_t*>(event);
            if (configure->event != configure->window) break; // a child's, seen through its parent
            sizes_[configure->window] = QSize(configure->width, configure->height);
            fill(configure->window);
            break;
        }
        case XCB_EXPOSE: {
            // The server leaves an exposed part of a window without background as the screen had it; Qt
            // redraws its own part, the edge is redrawn here once the last of a burst has arrived.
            const auto* expose = reinterpret_cast<const xcb_expose_event_t*>(event);
            if (expose->count == 0) fill(expose->window);
            break;
        }
        case XCB_DESTROY_NOTIFY:
            // Forgetting the window keeps the map from growing and from giving a reused id an old
            // size.
            sizes_.erase(reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->window);
            break;
        default:
            break;
        }
        return false; // Qt handles every event as before
    }

private:
    void fill(xcb_window_t window) {
        const QWidget* widget = QWidget::find(WId(window));
        // Only windows owned by this program's top-level widgets are filled; anything else, child
        // widgets included, is left alone.
        if (!widget || !widget->isWindow()) return;
        const double ratio = widget->devicePixelRatioF();
        if (wholeRatio(ratio)) return;
        const std::vector<QRect> edges = unpaintedEdges(deviceSize(window), ratio);
        if (edges.empty()) return;

        const QColor colour = widget->palette().color(widget->backgroundRole());
        XcbReply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, window), nullptr));
        // Any failed request leaves the edge as it was; no error is raised.
        if (!attributes) return;
        // X11 colour channels are 16-bit, so multiplying by 257 maps 255 to 65535; the reply gives
        // the pixel value in the window's colormap.
        XcbReply<xcb_alloc_color_reply_t> pixel(xcb_alloc_color_reply(
            c_,
            xcb_alloc_color(c_, attributes->colormap, uint16_t(colour.red() * 257),
                            uint16_t(colour.green() * 257), uint16_t(colour.blue() * 257)),
            nullptr));
        if (!pixel) return;

        std::vector<xcb_rectangle_t> rectangles;
        for (const QRect& r : edges)
            rectangles.push_back({int16_t(r.x()), int16_t(r.y()), uint16_t(r.width()), uint16_t(r.height())});
        const xcb_gcontext_t gc = xcb_generate_id(c_);
        // The values follow the mask's bit order: the foreground first, then graphics exposures
        // turned off.
        const uint32_t values[] = {pixel->pixel, 0};
        xcb_create_gc(c_, gc, window, XCB_GC_FOREGROUND | XCB_GC_GRAPHICS_EXPOSURES, values);
        xcb_poly_fill_rectangle(c_, window, gc, uint32_t(rectangles.size()), rectangles.data());
        xcb_free_gc(c_, gc);
        xcb_flush(c_);
    }

    QSize deviceSize(xcb_window_t window) {
        const auto known = sizes_.find(window);
        if (known != sizes_.end()) return known->second;
        XcbReply<xcb_get_geometry_reply_t> geometry(
            xcb_get_geometry_reply(c_, xcb_get_geometry(c_, window), nullptr));
        const QSize size = geometry ? QSize(geometry->width, geometry->height) : QSize();
        // A failed query is not cached, so the next fill asks the server again.
        if (geometry) sizes_[window] = size;
        return size;
    }

    xcb_connection_t* c_;
    std::unordered_map<xcb_window_t, QSize> sizes_; // each window's size in device pixels, as last configured
};

} // namespace

void fillUnpaintedEdges() {
    if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb")) return;
    // The filter is found by object name, so a second call installs no second filter.
    if (qGuiApp->findChild<QObject*>(QLatin1String(EdgeFiller::kName), Qt::FindDirectChildrenOnly)) return;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection()) return;
    qGuiApp->installNativeEventFilter(new EdgeFiller(x11->connection(), qGuiApp));
}

} // namespace platform
