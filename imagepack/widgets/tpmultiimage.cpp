#include "tpmultiimage.h"

#include "clipboard.h"
#include "colormanaged.h"
#include "colorprofile.h"
#include "devicepixels.h"
#include "environment.h"
#include "screen.h"
#include "undo.h"

#include <QEvent>
#include <QFileInfo>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr double kMinScale = 0.01;
constexpr double kMaxScale = 100.0;

// The raster painter blits these straight onto the backing store; any other format it would convert
// in full on every paint, which is what the cached copy avoids.
bool paintsDirectly(QImage::Format format) {
    return format == QImage::Format_RGB32 || format == QImage::Format_ARGB32_Premultiplied;
}

// Where a picture `drawn` long starts along one axis of a view `room` long, dragged by `shift`.
int place(int drawn, int room, int shift, bool center) {
    if (drawn <= room) return center ? (room - drawn) / 2 : 0;
    return -std::min(shift, drawn - room);
}

// --- transitions: the picture is cut into cells of `t` pixels (strips for the horizontal and vertical
// ones), revealed one step at a time.

constexpr int kFrameMs = 16;
// However fine the strips and long the delay, a picture is fully shown within this time: a 4000-row picture
// in 4-pixel strips at 25 ms a step would otherwise take 25 seconds.
constexpr int kLongestTransitionMs = 3000;

int cells(int length, int t) {
    return (length + t - 1) / t;
}

// A fixed scatter of 0..3 per cell: the squares of the diagonal transition arrive in a ragged front.
int jitter(int cx, int cy) {
    return int((unsigned(cx) * 2654435761u ^ unsigned(cy) * 40503u) >> 7) & 3;
}

int transitionSteps(ip::TFXMethod method, QSize size, int t) {
    const int columns = cells(size.width(), t);
    const int rows = cells(size.height(), t);
    switch (method) {
    case ip::FXHorizontal:
        return rows;
    case ip::FXVertical:
        return columns;
    case ip::FXDiagonal:
        return columns + rows - 1;
    case ip::FXDiagonalSquares:
        return columns + rows - 1 + 3;
    case ip::FXRectangles:
        return std::max(1, cells(std::max(size.width(), size.height()), 2 * t));
    case ip::FXNone:
        break;
    }
    return 0;
}

// The rectangles of the picture that step `step` reveals. Together the steps cover the picture once.
QList<QRect> transitionStep(ip::TFXMethod method, int step, QSize size, int t, int steps) {
    const QRect all(QPoint(0, 0), size);
    const int columns = cells(size.width(), t);
    const int rows = cells(size.height(), t);
    QList<QRect> parts;
    switch (method) {
    case ip::FXHorizontal:
        parts << (QRect(0, step * t, size.width(), t) & all);
        break;
    case ip::FXVertical:
        parts << (QRect(step * t, 0, t, size.height()) & all);
        break;
    case ip::FXDiagonal:
        // The cells of one diagonal, from the top-left corner on.
        for (int cy = std::max(0, step - columns + 1); cy <= std::min(rows - 1, step); ++cy)
            parts << (QRect((step - cy) * t, cy * t, t, t) & all);
        break;
    case ip::FXDiagonalSquares:
        for (int cy = std::max(0, step - columns - 2); cy <= std::min(rows - 1, step); ++cy)
            for (int j = 0; j < 4; ++j) {
                const int cx = step - cy - j;
                if (cx >= 0 && cx < columns && jitter(cx, cy) == j)
                    parts << (QRect(cx * t, cy * t, t, t) & all);
            }
        break;
    case ip::FXRectangles: {
        // A rectangle of the picture's proportions growing from its centre; each step adds the frame between
        // it and the one before.
        const auto ring = [&](int n) {
            if (n < 0) return QRect();
            if (n >= steps - 1) return all;
            const int hx = int((std::int64_t(n) + 1) * size.width() / (2 * steps)) + 1;
            const int hy = int((std::int64_t(n) + 1) * size.height() / (2 * steps)) + 1;
            const QPoint c(size.width() / 2, size.height() / 2);
            return QRect(c.x() - hx, c.y() - hy, 2 * hx, 2 * hy) & all;
        };
        const QRect outer = ring(step);
        const QRect inner = ring(step - 1);
        if (inner.isEmpty()) {
            parts << outer;
            break;
        }
        parts << QRect(outer.left(), outer.top(), outer.width(), inner.top() - outer.top())
              << QRect(outer.left(), inner.bottom() + 1, outer.width(), outer.bottom() - inner.bottom())
              << QRect(outer.left(), inner.top(), inner.left() - outer.left(), inner.height())
              << QRect(inner.right() + 1, inner.top(), outer.right() - inner.right(), inner.height());
        break;
    }
    case ip::FXNone:
        break;
    }
    parts.removeIf([](const QRect& r) { return r.isEmpty(); });
    return parts;
}

} // namespace

TPMultiImage::TPMultiImage(QWidget* parent) : QWidget(parent) {
    // The control shows nothing but its picture.
    setAccessibleName(QStringLiteral("Image"));
    // paintEvent covers every exposed pixel, so Qt need not clear the area first.
    setAttribute(Qt::WA_OpaquePaintEvent);

    horizontalBar_ = new QScrollBar(Qt::Horizontal, this);
    verticalBar_ = new QScrollBar(Qt::Vertical, this);
    horizontalBar_->hide();
    verticalBar_->hide();
    connect(horizontalBar_, &QScrollBar::valueChanged, this,
            [this](int value) { setOffset(QPoint(value, offset_.y())); });
    connect(verticalBar_, &QScrollBar::valueChanged, this,
            [this](int value) { setOffset(QPoint(offset_.x(), value)); });
    fxTimer_ = new QTimer(this);
    fxTimer_->setInterval(kFrameMs);
    connect(fxTimer_, &QTimer::timeout, this, [this] { advanceTransition(); });
}

TPMultiImage::~TPMultiImage() = default;

// --- settings

void TPMultiImage::SetStretch(bool on) {
    stretch_ = on;
    if (on) stretchRatio_ = false;
    layoutScrollBars();
    update();
}

void TPMultiImage::SetStretchRatio(bool on) {
    stretchRatio_ = on;
    layoutScrollBars();
    update();
}

void TPMultiImage::SetScaleFactor(double factor) {
    if (!(factor >= kMinScale && factor <= kMaxScale)) // also rejects NaN
        return;
    scale_ = factor;
    layoutScrollBars();
    update();
}

void TPMultiImage::SetCenter(bool on) {
    center_ = on;
    update();
}

void TPMultiImage::SetAutoSize(bool on) {
    autoSize_ = on;
    if (on && !empty() && align_ != alClient) {
        resize(ip::holding(picture().size(), ratio()));
        applyAlign();
    }
}

void TPMultiImage::SetAlign(TAlign align) {
    align_ = align;
    watchParent();
    applyAlign();
}

void TPMultiImage::SetColor(const QColor& color) {
    color_ = color;
    update();
}

void TPMultiImage::SetScrolling(bool on) {
    scrolling_ = on;
    layoutScrollBars();
    update();
}

void TPMultiImage::SetTileWindow(bool on) {
    tileWindow_ = on;
    layoutScrollBars();
    update();
}

void TPMultiImage::ResetView() {
    if (!stretchRatio_) scale_ = 1.0;
    offset_ = QPoint();
    offsetAtDragStart_ = QPoint();
    layoutScrollBars();
    update();
}

// --- geometry: the picture is laid out in device pixels, so that at its natural size each of its pixels is
// one pixel of the screen however the screen is scaled.

double TPMultiImage::ratio() const {
    return devicePixelRatioF();
}

QSize TPMultiImage::deviceSize() const {
    return ip::toDevice(size(), ratio());
}

double TPMultiImage::dragScale() const {
    return stretchRatio_ && !stretch_ && !tileWindow_ ? scale_ : 1.0;
}

QSize TPMultiImage::drawnSize() const {
    if (empty()) return QSize();
    const QSize natural = picture().size();
    if (tileWindow_) return natural;
    if (stretch_) return deviceSize();
    if (stretchRatio_)
        return QSize(std::max(1, static_cast<int>(std::lround(natural.width() * scale_))),
                     std::max(1, static_cast<int>(std::lround(natural.height() * scale_))));
    return natural;
}

bool TPMultiImage::scrollBarsAllowed() const {
    return scrolling_ && !stretch_ && !stretchRatio_ && !tileWindow_ && !empty();
}

QSize TPMultiImage::viewportSize(bool* horizontalBar, bool* verticalBar, QSize* logical) const {
    const double s = ratio();
    int w = width();
    int h = height();
    bool needH = false;
    bool needV = false;
    if (scrollBarsAllowed()) {
        const int extent = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
        const QSize drawn = drawnSize();
        needH = drawn.width() > ip::toDevice(w, s);
        needV = drawn.height() > ip::toDevice(h, s);
        // One bar takes room from the other axis and can make that one necessary too.
        if (needH && !needV) needV = drawn.height() > ip::toDevice(h - extent, s);
        if (needV && !needH) needH = drawn.width() > ip::toDevice(w - extent, s);
        if (needH) h = std::max(0, h - extent);
        if (needV) w = std::max(0, w - extent);
    }
    if (horizontalBar) *horizontalBar = needH;
    if (verticalBar) *verticalBar = needV;
    if (logical) *logical = QSize(w, h);
    return ip::toDevice(QSize(w, h), s);
}

QPoint TPMultiImage::maxOffset() const {
    if (empty() || tileWindow_ || stretch_) return QPoint();
    const QSize drawn = drawnSize();
    const QSize view = viewportSize();
    const double s = dragScale();
    // Rounded up so that the last column and row can be reached at scales above 1; PictureRect clamps the
    // resulting shift to the picture's edge.
    auto axis = [s](int d, int v) { return d > v ? static_cast<int>(std::ceil((d - v) / s)) : 0; };
    return QPoint(axis(drawn.width(), view.width()), axis(drawn.height(), view.height()));
}

void TPMultiImage::clampOffset() {
    const QPoint max = maxOffset();
    offset_ = QPoint(std::clamp(offset_.x(), 0, max.x()), std::clamp(offset_.y(), 0, max.y()));
}

QRect TPMultiImage::PictureRect() const {
    if (empty()) return QRect();
    if (tileWindow_) return QRect(QPoint(0, 0), picture().size());
    if (stretch_) return QRect(QPoint(0, 0), deviceSize());
    const QSize drawn = drawnSize();
    const QSize view = viewportSize();
    const double s = dragScale();
    const int x = place(drawn.width(), view.width(), static_cast<int>(std::lround(offset_.x() * s)), center_);
    const int y =
        place(drawn.height(), view.height(), static_cast<int>(std::lround(offset_.y() * s)), center_);
    return QRect(QPoint(x, y), drawn);
}

void TPMultiImage::setOffset(const QPoint& offset) {
    if (offset == offset_) return;
    offset_ = offset;
    layoutScrollBars(); // clamps, and moves the bars along with a drag
    update();
}

void TPMultiImage::layoutScrollBars() {
    bool needH = false;
    bool needV = false;
    QSize logical;
    const QSize view = viewportSize(&needH, &needV, &logical);
    clampOffset();
    const QPoint max = maxOffset();
    const QSignalBlocker blockH(horizontalBar_);
    const QSignalBlocker blockV(verticalBar_);
    // The bars are controls like any other, laid out in logical pixels; their ranges count picture pixels.
    horizontalBar_->setGeometry(0, logical.height(), logical.width(), height() - logical.height());
    horizontalBar_->setRange(0, max.x());
    horizontalBar_->setPageStep(std::max(1, view.width()));
    horizontalBar_->setSingleStep(16);
    horizontalBar_->setValue(offset_.x());
    horizontalBar_->setVisible(needH);
    verticalBar_->setGeometry(logical.width(), 0, width() - logical.width(), logical.height());
    verticalBar_->setRange(0, max.y());
    verticalBar_->setPageStep(std::max(1, view.height()));
    verticalBar_->setSingleStep(16);
    verticalBar_->setValue(offset_.y());
    verticalBar_->setVisible(needV);
}

// --- the picture

const QImage& TPMultiImage::drawable() const {
    return fxFrame_.isNull() ? pictureDrawable() : fxFrame_;
}

const QImage& TPMultiImage::pictureDrawable() const {
    const QImage& source = picture();
    if (paintsDirectly(source.format())) return source;
    if (!convertedValid_) {
        converted_ = source.convertToFormat(source.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                                     : QImage::Format_RGB32);
        convertedValid_ = true;
    }
    return converted_;
}

void TPMultiImage::CopyToClipboard() {
    // Other programs take a pasted picture's numbers as sRGB (the clipboard's image formats carry no
    // profile), so a tagged picture is handed over converted, and looks there as it does here.
    if (!empty()) Clipboard()->Assign(ip::convertedToSrgb(picture()));
}

void TPMultiImage::PasteFromClipboard() {
    const QImage pasted = Clipboard()->Bitmap();
    if (pasted.isNull()) return;
    if (ILUndo) ip::UndoStack::instance().push(picture());
    setPicture(pasted);
}

void TPMultiImage::pictureChanged() {
    converted_ = QImage();
    convertedValid_ = false;
    profile_ = ip::iccProfileOf(picture());
    managedView_.clear();
    if (TransitionRunning()) {
        if (picture().size() == fxFrame_.size()) {
            // The same picture in another form (a BMP read again by the platform's reader): the revealed
            // part is drawn afresh from it and the transition goes on.
            const QImage& source = pictureDrawable();
            fxFrame_ = QImage(source.size(), source.format());
            fxFrame_.fill(color_);
            for (int step = 0; step < fxDone_; ++step)
                revealStep(step, source, nullptr);
        } else {
            stopTransition();
        }
    }
    offset_ = QPoint();
    offsetAtDragStart_ = QPoint();
    if (autoSize_ && !empty() && align_ != alClient) {
        resize(ip::holding(picture().size(), ratio()));
        applyAlign();
    }
    layoutScrollBars();
    update();
}

QRect TPMultiImage::onScreen() const {
    const QWindow* handle = window()->windowHandle();
    const QScreen* screen = handle ? handle->screen() : nullptr;
    if (!isVisible() || !screen) return rect();
    const QRect desktop = screen->virtualGeometry();
    QRect shown(mapFromGlobal(desktop.topLeft()), desktop.size());
    // On a scaled screen the window's place in logical pixels is rounded from its place in device pixels:
    // a logical pixel more on each side keeps the screen's edge column and row painted.
    if (ratio() != 1.0) shown.adjust(-1, -1, 1, 1);
    return rect() & shown;
}

void TPMultiImage::revealSkipped() {
    const QRegion now = skipped_ & onScreen();
    if (now.isEmpty()) return;
    skipped_ -= now;
    update(now);
}

void TPMultiImage::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    // A picture at its natural size can make the window far larger than the desktop; painting only the
    // part on the desktop keeps a 24-megapixel open from copying, and faulting in, a whole window's worth
    // of backing store that nobody can see.
    const QRect shown = event->rect() & onScreen();
    if (shown != event->rect()) {
        skipped_ += QRegion(event->rect()) - shown;
        if (watchedWindow_ != window()) {
            if (watchedWindow_) watchedWindow_->removeEventFilter(this);
            watchedWindow_ = window();
            watchedWindow_->installEventFilter(this);
        }
    }
    skipped_ -= shown;
    if (shown.isEmpty()) return;
    if (empty()) {
        painter.fillRect(shown, color_);
        return;
    }
    const QImage& image = drawable();
    // The screen's profile is asked for only where it is used: an untagged picture is drawn as it is.
    const QByteArray screen = profile_.isEmpty() && !srgbContent_ ? QByteArray() : screenProfile_.forPaint();
    // A picture of sRGB numbers (a thumbnail) is drawn with sRGB's profile on a screen that has its own.
    const QByteArray profile = profile_.isEmpty() && srgbContent_ ? ip::srgbContentProfile(screen) : profile_;
    const double s = ratio();
    ip::paintInDevicePixels(painter, s);
    const QRect exposed = ip::toDeviceRect(shown, s);

    if (tileWindow_) {
        if (image.hasAlphaChannel()) painter.fillRect(exposed, color_);
        const int tw = image.width();
        const int th = image.height();
        // Only the tiles that touch the exposed rectangle, each clipped to it.
        for (int y = exposed.top() / th * th; y <= exposed.bottom(); y += th) {
            for (int x = exposed.left() / tw * tw; x <= exposed.right(); x += tw) {
                const QRect part = QRect(x, y, tw, th) & exposed;
                if (profile.isEmpty())
                    painter.drawImage(part.topLeft(), image, part.translated(-x, -y));
                else
                    ip::drawColorManaged(painter, part.topLeft(), image, part.translated(-x, -y), profile,
                                         screen, managedScratch_);
            }
        }
        return;
    }

    const QRect target = PictureRect();
    QRegion background(exposed);
    if (!image.hasAlphaChannel()) background -= target;
    for (const QRect& r : background)
        painter.fillRect(r, color_);

    const QRect part = target & exposed;
    if (part.isEmpty()) return;
    if (target.size() == image.size()) {
        // Natural size: copy just the exposed part of the picture.
        if (profile.isEmpty()) {
            painter.drawImage(part.topLeft(), image, part.translated(-target.topLeft()));
            return;
        }
        const bool rows = image.format() == QImage::Format_RGB32;
        managedView_.draw(painter, target.topLeft(), part.translated(-target.topLeft()),
                          {image.cacheKey(), target.size(), profile, image.hasAlphaChannel(), false}, screen,
                          [&](QImage& into, const QRect& from) {
                              if (rows) {
                                  for (int y = 0; y < from.height(); ++y)
                                      std::memcpy(into.scanLine(y),
                                                  image.constScanLine(from.top() + y) +
                                                      std::size_t(from.left()) * 4,
                                                  std::size_t(from.width()) * 4);
                                  return;
                              }
                              QPainter p(&into);
                              p.drawImage(QPoint(0, 0), image, from);
                          });
        return;
    }
    // Scaled: map the whole picture onto its target and let the clip bound the work. The raster engine
    // only walks the clipped pixels, and a sub-rectangle of the source would round its sample positions
    // differently from the whole, leaving seams between partial repaints.
    painter.setClipRect(exposed);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, BlitMode != sLight);
    if (profile.isEmpty()) {
        painter.drawImage(target, image);
        return;
    }
    // The same mapping drawn into a buffer of the exposed part, then converted: the conversion costs
    // what the screen shows, however large the picture. Drawn from the picture's corner, which is on a whole
    // device pixel, so the samples are those of the mapping above.
    const bool smooth = BlitMode != sLight;
    managedView_.draw(painter, target.topLeft(), part.translated(-target.topLeft()),
                      {image.cacheKey(), target.size(), profile, image.hasAlphaChannel(), smooth}, screen,
                      [&](QImage& into, const QRect& from) {
                          QPainter p(&into);
                          p.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
                          p.translate(-from.topLeft());
                          p.drawImage(QRect(QPoint(0, 0), target.size()), image);
                      });
}

// --- mouse

QPoint TPMultiImage::devicePosition(const QMouseEvent* event) const {
    return (event->position() * ratio()).toPoint();
}

void TPMultiImage::fire(const std::function<void(TObject*)>& handler) {
    // A copy: the handler may replace the event (or run a nested loop that does).
    const auto call = handler;
    if (!call) return;
    if (Application)
        Application->Guard([&] { call(this); });
    else
        call(this);
}

void TPMultiImage::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    pressed_ = true;
    const QPoint max = maxOffset();
    if (max.x() > 0 || max.y() > 0) {
        dragging_ = true;
        dragStart_ = devicePosition(event);
        offsetAtDragStart_ = offset_;
        if (GrabHandCursor != 0) {
            cursorWasSet_ = testAttribute(Qt::WA_SetCursor);
            cursorBeforeDrag_ = cursor();
            setCursor(Qt::ClosedHandCursor);
        }
    }
}

void TPMultiImage::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_) return;
    // In device pixels: the picture under the mouse moves with it pixel for pixel.
    const QPoint moved = devicePosition(event) - dragStart_;
    const double s = dragScale();
    // The picture follows the mouse: moving right shows more of its left side.
    setOffset(offsetAtDragStart_ - QPoint(static_cast<int>(std::lround(moved.x() / s)),
                                          static_cast<int>(std::lround(moved.y() / s))));
}

void TPMultiImage::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const bool wasPressed = pressed_;
    pressed_ = false;
    if (dragging_) {
        dragging_ = false;
        if (GrabHandCursor != 0) {
            if (cursorWasSet_)
                setCursor(cursorBeforeDrag_);
            else
                unsetCursor();
        }
    }
    // As the platform's controls do: a click needs both the press and the release on the control.
    if (wasPressed && rect().contains(event->position().toPoint())) fire(OnClick);
}

void TPMultiImage::mouseDoubleClickEvent(QMouseEvent* event) {
    // The second press of a double-click is not a press: its release makes no second click.
    if (event->button() == Qt::LeftButton) fire(OnDblClick);
}

// --- size and alignment

void TPMultiImage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutScrollBars();
}

void TPMultiImage::watchParent() {
    QWidget* parent = align_ == alNone ? nullptr : parentWidget();
    if (watchedParent_ == parent) return;
    if (watchedParent_) watchedParent_->removeEventFilter(this);
    watchedParent_ = parent;
    if (parent) parent->installEventFilter(this);
}

void TPMultiImage::applyAlign() {
    QWidget* parent = parentWidget();
    if (!parent || align_ == alNone) return;
    const QRect area = parent->rect();
    switch (align_) {
    case alClient:
        setGeometry(area);
        break;
    case alTop:
        setGeometry(0, 0, area.width(), height());
        break;
    case alBottom:
        setGeometry(0, area.height() - height(), area.width(), height());
        break;
    case alLeft:
        setGeometry(0, 0, width(), area.height());
        break;
    case alRight:
        setGeometry(area.width() - width(), 0, width(), area.height());
        break;
    case alNone:
        break;
    }
}

bool TPMultiImage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == watchedParent_ && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        applyAlign();
    if (watched == watchedWindow_ && event->type() == QEvent::Move && !skipped_.isEmpty()) revealSkipped();
    return QWidget::eventFilter(watched, event);
}

void TPMultiImage::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ParentChange) {
        watchParent();
        applyAlign();
    }
    QWidget::changeEvent(event);
}

// --- undo and the web effects

void TPMultiImage::Undo() {
    const TCursor before = Screen->Cursor();
    Screen->SetCursor(crHourGlass);
    undo();
    Screen->SetCursor(before);
}

void TPMultiImage::runWebEffect(const char* function, const QString& operation, const EffectRun& run) {
    const auto report = [this, &operation](int percent) {
        bool cancel = false;
        if (OnProgress) OnProgress(std::int16_t(percent), operation, cancel);
        return cancel;
    };
    if (report(0)) return; // asked to stop before anything began
    const TCursor before = Screen->Cursor();
    Screen->SetCursor(crHourGlass);
    const std::uint64_t generation = pictureGeneration();
    QImage work = picture();
    ip::EffectsLibrary* library = ip::EffectsLibrary::load();
    if (!library) {
        ip::reportError(
            QStringLiteral("Can't load %1. Make sure its located in the application's searchpath.")
                .arg(QFileInfo(ip::effectsModuleName()).fileName()));
    } else if (void* entry = library->function(function)) {
        if (ILUndo) ip::UndoStack::instance().push(work);
        const ip::EffectResult result = run(entry, work, report);
        if (result == ip::EffectResult::Exception)
            ip::reportError(
                QStringLiteral("An exception error occured in the effects library. We recommend to "
                               "exit the application and to restart it by clicking its icon!"));
        // A command run from a progress report may have replaced the picture meanwhile (an open, the window
        // closed): the newer picture stays. A stopped or failed effect leaves no half-changed picture.
        if (result == ip::EffectResult::Done && generation == pictureGeneration()) setPicture(work);
    }
    Screen->SetCursor(before);
}

void TPMultiImage::BorderFade(int left, int top, int right, int bottom, int edge, int red, int green,
                              int blue) {
    runWebEffect("FadeBMP", QStringLiteral("Fading Image "),
                 [=](void* function, QImage& work, const ip::ProgressFn& progress) {
                     return ip::runFade(function, work, left, top, right, bottom, edge, red, green, blue,
                                        progress);
                 });
}

void TPMultiImage::TileMaker() {
    runWebEffect("TileBMP", QStringLiteral("Tiling Image "),
                 [](void* function, QImage& work, const ip::ProgressFn& progress) {
                     return ip::runTile(function, work, progress);
                 });
}

void TPMultiImage::Brightness(int amount) {
    runWebEffect("ILBrightnessBMP", QString(), [amount](void* function, QImage& work, const ip::ProgressFn&) {
        return ip::runBrightness(function, work, amount);
    });
}

// --- the transition of a picture loaded by name

void TPMultiImage::pictureLoaded() {
    stopTransition();
    if (FXMethod != ip::FXNone && !empty()) startTransition();
}

void TPMultiImage::startTransition() {
    const QImage& source = pictureDrawable();
    fxMethod_ = FXMethod;
    fxThick_ = std::max(1, FXColRowThick);
    fxSteps_ = transitionSteps(fxMethod_, source.size(), fxThick_);
    if (fxSteps_ <= 0) return;
    fxDone_ = 0;
    fxStepMs_ = std::max(1, FXDelay);
    if (fxSteps_ * fxStepMs_ > kLongestTransitionMs) fxStepMs_ = double(kLongestTransitionMs) / fxSteps_;
    fxFrame_ = QImage(source.size(), source.format());
    fxFrame_.fill(color_);
    fxClock_.start();
    revealStep(0, source, nullptr);
    fxDone_ = 1;
    fxTimer_->start();
    update();
}

void TPMultiImage::stopTransition() {
    if (!TransitionRunning()) return;
    fxTimer_->stop();
    fxFrame_ = QImage();
    update();
}

void TPMultiImage::revealStep(int step, const QImage& source, QRect* dirty) {
    const int bytes = source.depth() / 8;
    for (const QRect& r : transitionStep(fxMethod_, step, source.size(), fxThick_, fxSteps_)) {
        for (int y = r.top(); y <= r.bottom(); ++y)
            std::memcpy(fxFrame_.scanLine(y) + r.left() * bytes, source.constScanLine(y) + r.left() * bytes,
                        std::size_t(r.width()) * bytes);
        if (dirty) *dirty |= r;
    }
}

void TPMultiImage::advanceTransition() {
    // Paced by the clock, not by the number of timer ticks: a busy moment makes the next tick catch up.
    const int due = std::min<qint64>(fxSteps_, qint64(fxClock_.elapsed() / fxStepMs_) + 1);
    const QImage& source = pictureDrawable();
    QRect dirty;
    for (; fxDone_ < due; ++fxDone_)
        revealStep(fxDone_, source, &dirty);
    if (fxDone_ >= fxSteps_) {
        stopTransition();
        return;
    }
    const QRect target = PictureRect();
    if (target.size() == fxFrame_.size())
        update(ip::toLogicalRect(dirty.translated(target.topLeft()), ratio()));
    else
        update(); // scaled or stretched: the revealed part lands elsewhere
}
