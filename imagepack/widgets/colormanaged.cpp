#include "colormanaged.h"

#include "colorprofile.h"
#include "io/limits.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QHash>
#include <QRegion>
#include <QScreen>
#include <QSet>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <xcb/randr.h>
#include <xcb/xcb.h>

namespace ip {

namespace {

xcb_connection_t* x11Connection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

template <typename Reply> using XReply = std::unique_ptr<Reply, decltype(&std::free)>;

// The whole property `name` of `root`, format 8, as the "ICC Profiles in X" convention (version 0.4) has
// it; empty when it is not set.
QByteArray rootProfile(xcb_connection_t* connection, xcb_window_t root, const QByteArray& name) {
    const XReply<xcb_intern_atom_reply_t> atom(
        xcb_intern_atom_reply(connection,
                              xcb_intern_atom(connection, 1, std::uint16_t(name.size()), name.constData()),
                              nullptr),
        &std::free);
    if (!atom || atom->atom == XCB_ATOM_NONE) return {}; // nobody ever set it
    // The request's length is in 32-bit units; the profile bound keeps a hostile property from costing
    // memory, and a longer one is ignored (bytes_after) rather than cut.
    const XReply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(connection,
                               xcb_get_property(connection, 0, root, atom->atom, XCB_ATOM_ANY, 0,
                                                std::uint32_t(kMaxIccProfileBytes / 4)),
                               nullptr),
        &std::free);
    if (!reply || reply->format != 8 || reply->bytes_after != 0) return {};
    return QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())),
                      xcb_get_property_value_length(reply.get()));
}

// The property that holds the profile of monitor `index` of a root window.
QByteArray profileProperty(int index) {
    return index == 0 ? QByteArrayLiteral("_ICC_PROFILE") : "_ICC_PROFILE_" + QByteArray::number(index);
}

bool isProfileProperty(const QByteArray& name) {
    if (!name.startsWith("_ICC_PROFILE")) return false;
    if (name.size() == 12) return true;
    if (name.size() < 14 || name[12] != '_') return false;
    for (qsizetype i = 13; i < name.size(); ++i)
        if (name[i] < '0' || name[i] > '9') return false;
    return true;
}

// The root window `window` is on; the first screen's when it has no native window yet.
xcb_window_t rootOf(xcb_connection_t* connection, const QWindow* window) {
    if (window && window->handle()) {
        const XReply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(connection, xcb_query_tree(connection, xcb_window_t(window->winId())),
                                 nullptr),
            &std::free);
        if (tree) return tree->root;
    }
    const xcb_screen_iterator_t screen = xcb_setup_roots_iterator(xcb_get_setup(connection));
    return screen.rem ? screen.data->root : xcb_window_t(XCB_WINDOW_NONE);
}

// The number of `screen` among the monitors of `root`, in RandR's order, which is the order the server's
// Xinerama answers with: by the monitor's name (Qt names a screen after its monitor), else by its corner.
// 0 when the server has no monitors to tell (RandR before 1.5): one screen per root window.
int monitorIndex(xcb_connection_t* connection, xcb_window_t root, const QScreen* screen) {
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(connection, &xcb_randr_id);
    if (!randr || !randr->present) return 0;
    const XReply<xcb_randr_query_version_reply_t> version(
        xcb_randr_query_version_reply(connection, xcb_randr_query_version(connection, 1, 5), nullptr),
        &std::free);
    if (!version || (version->major_version == 1 && version->minor_version < 5)) return 0;
    const XReply<xcb_randr_get_monitors_reply_t> monitors(
        xcb_randr_get_monitors_reply(connection, xcb_randr_get_monitors(connection, root, 1), nullptr),
        &std::free);
    if (!monitors) return 0;
    const QByteArray name = screen->name().toUtf8();
    const QPoint corner = screen->geometry().topLeft();
    int byCorner = -1, index = 0;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem;
         xcb_randr_monitor_info_next(&it), ++index) {
        const XReply<xcb_get_atom_name_reply_t> atom(
            xcb_get_atom_name_reply(connection, xcb_get_atom_name(connection, it.data->name), nullptr),
            &std::free);
        if (atom &&
            QByteArray(xcb_get_atom_name_name(atom.get()), xcb_get_atom_name_name_length(atom.get())) == name)
            return index;
        if (byCorner < 0 && QPoint(it.data->x, it.data->y) == corner) byCorner = index;
    }
    return byCorner < 0 ? 0 : byCorner;
}

// The screens' profiles, read from the X server once and kept until a root window's profile property
// changes or the screens do: a paint asks for its screen's profile every time, and must not wait for the
// server to answer.
class ScreenProfiles : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    static ScreenProfiles& instance() {
        static QPointer<ScreenProfiles> profiles;
        if (!profiles) profiles = new ScreenProfiles(qGuiApp);
        return *profiles;
    }

    QByteArray of(QScreen* screen, const QWindow* window) {
        xcb_connection_t* connection = x11Connection();
        if (!connection || !screen) return screenIccProfile();
        const auto known = profiles_.constFind(screen);
        if (known != profiles_.cend()) return *known;
        const xcb_window_t root = rootOf(connection, window);
        watchRoot(connection, root);
        const QByteArray profile = acceptedScreenProfile(
            rootProfile(connection, root, profileProperty(monitorIndex(connection, root, screen))));
        profiles_.insert(screen, profile);
        return profile;
    }

signals:
    // What of() answers may have changed.
    void changed();

public:
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
        const auto* property = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        if (roots_.contains(property->window) && isProfileAtom(property->atom)) forget();
        return false;
    }

private:
    explicit ScreenProfiles(QObject* parent) : QObject(parent) {
        qGuiApp->installNativeEventFilter(this);
        const auto screensChanged = [this](QScreen* screen) {
            if (screen) connect(screen, &QScreen::geometryChanged, this, &ScreenProfiles::forget);
            forget();
        };
        for (QScreen* screen : QGuiApplication::screens())
            connect(screen, &QScreen::geometryChanged, this, &ScreenProfiles::forget);
        connect(qGuiApp, &QGuiApplication::screenAdded, this, screensChanged);
        connect(qGuiApp, &QGuiApplication::screenRemoved, this, [this](QScreen*) { forget(); });
        connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, [this](QScreen*) { forget(); });
    }

    void forget() {
        profiles_.clear();
        emit changed();
    }

    // Property changes of a root window reach the program only when it asked for them. Qt asks on the
    // root windows it knows; this keeps whatever the program asked for and adds them.
    void watchRoot(xcb_connection_t* connection, xcb_window_t root) {
        if (root == XCB_WINDOW_NONE || roots_.contains(root)) return;
        roots_.insert(root);
        const XReply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, root), nullptr),
            &std::free);
        if (!attributes || (attributes->your_event_mask & XCB_EVENT_MASK_PROPERTY_CHANGE)) return;
        const std::uint32_t mask = attributes->your_event_mask | XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(connection);
    }

    // Root windows' properties change often (the active window, the desktop's work area): each atom's
    // name is asked for once.
    bool isProfileAtom(xcb_atom_t atom) {
        const auto known = atoms_.constFind(atom);
        if (known != atoms_.cend()) return *known;
        xcb_connection_t* connection = x11Connection();
        if (!connection) return false;
        const XReply<xcb_get_atom_name_reply_t> reply(
            xcb_get_atom_name_reply(connection, xcb_get_atom_name(connection, atom), nullptr), &std::free);
        const bool profile =
            reply && isProfileProperty(QByteArray(xcb_get_atom_name_name(reply.get()),
                                                  xcb_get_atom_name_name_length(reply.get())));
        atoms_.insert(atom, profile);
        return profile;
    }

    QHash<QScreen*, QByteArray> profiles_;
    QSet<xcb_window_t> roots_;
    QHash<xcb_atom_t, bool> atoms_;
};

void convertScratch(QImage& scratch, const QByteArray& profile, const QByteArray& screen) {
    convertToScreen(profile, screen, scratch.bits(), scratch.bytesPerLine(), scratch.width(),
                    scratch.height());
}

// A buffer of `size` and `format`, reused from paint to paint: a full-screen paint would otherwise
// allocate and fault in 8 MB each time.
QImage& scratchOf(QImage& scratch, const QSize& size, QImage::Format format) {
    if (scratch.format() != format || scratch.width() < size.width() || scratch.height() < size.height())
        scratch = QImage(size.expandedTo(scratch.size()), format);
    return scratch;
}

} // namespace

QByteArray screenProfileOf(const QWidget* widget) {
    if (!widget) return screenIccProfile();
    const QWindow* window = widget->window()->windowHandle();
    QScreen* screen = window ? window->screen() : widget->screen();
    return qGuiApp ? ScreenProfiles::instance().of(screen, window) : screenIccProfile();
}

QByteArray ScreenProfileWatch::forPaint() {
    QWindow* window = widget_->window()->windowHandle();
    if (window != window_) {
        window_ = window;
        if (window) connect(window, &QWindow::screenChanged, this, &ScreenProfileWatch::recheck);
    }
    if (!watching_ && qGuiApp) {
        watching_ = true;
        connect(&ScreenProfiles::instance(), &ScreenProfiles::changed, this, &ScreenProfileWatch::recheck);
    }
    painted_ = screenProfileOf(widget_);
    return painted_;
}

void ScreenProfileWatch::recheck() {
    if (screenProfileOf(widget_) != painted_) widget_->update();
}

QByteArray srgbContentProfile(const QByteArray& screen) {
    return screen.isEmpty() ? QByteArray() : srgbIccProfile();
}

void drawColorManaged(QPainter& painter, const QRect& area, const QByteArray& profile,
                      const QByteArray& screen, bool alpha, const std::function<void(QPainter&)>& draw,
                      QImage& scratch) {
    if (area.isEmpty()) return;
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
    convertScratch(part, profile, screen);
    painter.drawImage(area.topLeft(), part);
}

void drawColorManaged(QPainter& painter, const QPoint& at, const QImage& image, const QRect& source,
                      const QByteArray& profile, const QByteArray& screen, QImage& scratch) {
    const QRect from = source & image.rect();
    if (from.isEmpty()) return;
    const bool alpha = image.hasAlphaChannel();
    if (alpha || image.format() != QImage::Format_RGB32) {
        drawColorManaged(
            painter, QRect(at + (from.topLeft() - source.topLeft()), from.size()), profile, screen, alpha,
            [&](QPainter& p) { p.drawImage(at + (from.topLeft() - source.topLeft()), image, from); },
            scratch);
        return;
    }
    QImage& buffer = scratchOf(scratch, from.size(), QImage::Format_RGB32);
    QImage part(buffer.bits(), from.width(), from.height(), buffer.bytesPerLine(), buffer.format());
    const std::size_t rowBytes = std::size_t(from.width()) * 4;
    for (int y = 0; y < from.height(); ++y)
        std::memcpy(part.scanLine(y), image.constScanLine(from.top() + y) + std::size_t(from.left()) * 4,
                    rowBytes);
    convertScratch(part, profile, screen);
    painter.drawImage(at + (from.topLeft() - source.topLeft()), part);
}

void ConvertedView::clear() {
    key_ = Key();
    kept_ = QRect();
    pixels_ = QImage();
    next_ = QImage();
}

void ConvertedView::draw(QPainter& painter, QPoint corner, const QRect& area, const Key& key,
                         const QByteArray& screen,
                         const std::function<void(QImage& into, const QRect& from)>& produce) {
    if (area.isEmpty()) return;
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
        convertScratch(part, key.profile, screen);
    }
    painter.drawImage(corner + area.topLeft(), view);
    // The area just painted is what is kept: the two buffers change places.
    std::swap(pixels_, next_);
    kept_ = area;
}

} // namespace ip

#include "colormanaged.moc"
