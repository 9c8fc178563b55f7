#include "forms.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QGuiApplication>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cmath>

namespace {
// How long after a showing the frame may still arrive from the window manager. Past this, the user owns
// the window's place and size.
constexpr qint64 kFrameSettleMs = 1500;
qint64 now() {
    return QDateTime::currentMSecsSinceEpoch();
}

// The fewest logical pixels, `logical` or more, that the window is painted whole at on a screen scaled by
// `ratio`. Qt tells the window manager that a window grows in steps of one logical pixel, rounded to
// device pixels: 2 at 1.5 and 1.75. The manager cuts every size it is asked for down to such a step, Qt
// rounds the logical size from what is left, and the backing store it paints is rounded back from that.
// At 1.75 a client of 756 logical pixels is asked for as 1323 device rows, granted 1322, taken as 755
// logical rows and painted as 1321: the last device row is never drawn again and shows whatever it last
// held. A size whose granted rows are all painted has no such row.
int paintedWhole(int logical, double ratio) {
    const long step = std::lround(ratio);
    if (step <= 1 || ratio == double(step)) return logical;
    for (int candidate = logical; candidate < logical + 4; ++candidate) {
        const long granted = std::lround(candidate * ratio) / step * step;
        if (std::lround(std::lround(double(granted) / ratio) * ratio) >= granted) return candidate;
    }
    return logical;
}
} // namespace

TForm::TForm(TFormKind kind, QWidget* parent) : QWidget(parent, Qt::Window), kind_(kind) {
    setAttribute(Qt::WA_DeleteOnClose, false);
    applyWindowFlags();
}

TForm::~TForm() = default;

void TForm::DoCreate() {
    if (OnCreate) Application->Guard([&] { OnCreate(this); });
}

void TForm::SetColor(const QColor& color) {
    color_ = color;
    QPalette pal = palette();
    pal.setColor(QPalette::Window, color);
    setPalette(pal);
    setAutoFillBackground(true);
}

void TForm::SetFormStyle(TFormStyle style) {
    formStyle_ = style;
    applyWindowFlags();
}

void TForm::SetBorderStyle(TFormBorderStyle style) {
    borderStyle_ = style;
    applyWindowFlags();
    resizeClient(width(), height());
}

void TForm::SetBorderIcons(int icons) {
    borderIcons_ = icons;
    applyWindowFlags();
}

void TForm::applyWindowFlags() {
    // A window without minimise and maximise buttons is a dialog to the window manager: some managers
    // (openbox among them) take the buttons off only for dialogs, whatever the Motif hints say.
    const bool dialogLike = !(borderIcons_ & (biMinimize | biMaximize)) || borderStyle_ == bsDialog;
    Qt::WindowFlags flags = dialogLike ? Qt::Dialog : Qt::Window;
    if (borderStyle_ == bsNone) {
        flags |= Qt::FramelessWindowHint;
    } else {
        flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
        if (borderIcons_ & biSystemMenu) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
        if ((borderIcons_ & biMinimize) && borderStyle_ != bsDialog) flags |= Qt::WindowMinimizeButtonHint;
        if ((borderIcons_ & biMaximize) && borderStyle_ == bsSizeable) flags |= Qt::WindowMaximizeButtonHint;
    }
    if (formStyle_ == fsStayOnTop || shownModal_) flags |= Qt::WindowStaysOnTopHint;
    if (flags == windowFlags()) return;
    const bool wasVisible = isVisible();
    setWindowFlags(flags); // hides a visible window
    if (wasVisible) show();
}

QMargins TForm::FrameMargins() const {
    const QWindow* window = windowHandle();
    return window ? window->frameMargins() : QMargins();
}

QRect TForm::outerRect() const {
    // QWidget::frameGeometry() keeps a frame size that Qt learns late on X11 (it may still be zero after
    // the window manager has framed the window); the platform window's own margins are current.
    return geometry().marginsAdded(FrameMargins());
}

void TForm::moveOuter(QPoint outer) {
    // The client's place from current margins: QWidget::move() would work from the stale frame and
    // leave the window where it is.
    const QMargins m = FrameMargins();
    setGeometry(QRect(outer + QPoint(m.left(), m.top()), size()));
}

int TForm::Left() const {
    return pendingPlace_ == Place::Point ? pendingPoint_.x() : outerRect().x();
}
int TForm::Top() const {
    return pendingPlace_ == Place::Point ? pendingPoint_.y() : outerRect().y();
}
int TForm::Width() const {
    return pendingSize_.isValid() ? pendingSize_.width() : outerRect().width();
}
int TForm::Height() const {
    return pendingSize_.isValid() ? pendingSize_.height() : outerRect().height();
}

int TForm::minimumClientWidth() const {
    // The window manager draws the title bar only as wide as the window: narrower than this, its buttons
    // (the close box first) no longer fit, and a window asked for a tiny or empty client area could not be
    // closed. A window without a title bar has no such buttons to keep.
    return borderStyle_ == bsNone ? 1 : kMinTitledClientWidth;
}

void TForm::resizeClient(int width, int height) {
    // A window system maps no window of zero width or height: a form asked for an empty client area keeps
    // one pixel, so that its frame and title still appear.
    const double ratio = devicePixelRatioF();
    width = paintedWhole(std::max(width, minimumClientWidth()), ratio);
    height = paintedWhole(std::max(height, 1), ratio);
    if (fixedBorder()) {
        setFixedSize(width, height);
    } else {
        setMinimumSize(minimumClientWidth(), 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        resize(width, height);
    }
}

void TForm::SetBounds(int left, int top, int width, int height) {
    pendingSize_ = QSize(width, height);
    pendingPlace_ = Place::Point;
    pendingPoint_ = QPoint(left, top);
    if (isVisible()) pendingUntil_ = now() + kFrameSettleMs;
    reconcileFrame();
}

void TForm::SetClientWidth(int width) {
    pendingSize_ = QSize(); // the client size now rules
    resizeClient(width, height());
}

void TForm::SetClientHeight(int height) {
    pendingSize_ = QSize();
    resizeClient(width(), height);
}

void TForm::centreOnScreen() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->geometry();
    const QSize outer = outerRect().size();
    // Halved toward zero, never above or left of the screen's corner.
    moveOuter(QPoint(area.x() + std::max(0, (area.width() - outer.width()) / 2),
                     area.y() + std::max(0, (area.height() - outer.height()) / 2)));
}

void TForm::reconcileFrame() {
    if (!pending() || reconciling_) return;
    reconciling_ = true;
    const QMargins m = FrameMargins();
    if (pendingSize_.isValid())
        resizeClient(pendingSize_.width() - m.left() - m.right(),
                     pendingSize_.height() - m.top() - m.bottom());
    if (pendingPlace_ == Place::Point && outerRect().topLeft() != pendingPoint_)
        moveOuter(pendingPoint_);
    else if (pendingPlace_ == Place::Centre && (centreDirty_ || m != lastMargins_)) {
        // Only a new frame moves a centred window again: a later change of its client size keeps its
        // left and top.
        centreOnScreen();
        centreDirty_ = false;
    }
    lastMargins_ = m;
    if (isVisible() && now() > pendingUntil_) {
        pendingSize_ = QSize();
        pendingPlace_ = Place::None;
    }
    reconciling_ = false;
}

void TForm::runOnShow() {
    if (OnShow) Application->Guard([&] { OnShow(this); });
}

void TForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (event->spontaneous()) return; // a restore from minimised is not a new showing
    if (position_ == poScreenCenter) {
        pendingPlace_ = Place::Centre;
        centreDirty_ = true;
        position_ = poDesigned;
    }
    if (pending()) {
        pendingUntil_ = now() + kFrameSettleMs;
        reconcileFrame();
        for (int delay : {50, 250, 750, int(kFrameSettleMs) + 50})
            QTimer::singleShot(delay, this, [this] { reconcileFrame(); });
    }
    runOnShow();
}

bool TForm::event(QEvent* event) {
    const bool result = QWidget::event(event);
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Expose:
    case QEvent::WindowStateChange:
        if (pending() && FrameMargins() != lastMargins_) reconcileFrame();
        break;
    default:
        break;
    }
    return result;
}

void TForm::SetPosition(TPosition position) {
    position_ = position;
    if (position == poScreenCenter && isVisible()) {
        // The platform rebuilds a visible window when its position changes: the rebuilt window counts as
        // newly shown, so it is centred at its current size and its OnShow runs again.
        pendingPlace_ = Place::Centre;
        centreDirty_ = true;
        pendingUntil_ = now() + kFrameSettleMs;
        position_ = poDesigned;
        reconcileFrame();
        runOnShow();
    }
}

void TForm::Show() {
    show();
    raise();
    activateWindow();
}

int TForm::ShowModal() {
    modalResult_ = mrNone;
    // A modal form must come up above every window of the program, the stay-on-top ones included, or it
    // could open hidden behind the image window with the rest of the program waiting on it.
    if (!shownModal_) {
        shownModal_ = true;
        applyWindowFlags();
    }
    // Opened from inside another modal window (the chooser from the browser, the full-screen view from
    // it), the form belongs to that window: the manager stacks a window above the one it belongs to, and
    // both are on top.
    QWidget* opener = QApplication::activeModalWidget();
    const bool borrowedOwner = opener && opener != this && !parentWidget();
    if (borrowedOwner) {
        create();
        windowHandle()->setTransientParent(opener->window()->windowHandle());
    }
    setWindowModality(Qt::ApplicationModal);
    Show();
    QEventLoop loop;
    modalLoop_ = &loop;
    if (isVisible() && !(Application && Application->Terminated())) loop.exec(QEventLoop::DialogExec);
    modalLoop_ = nullptr;
    hide();
    setWindowModality(Qt::NonModal);
    if (borrowedOwner && windowHandle()) windowHandle()->setTransientParent(nullptr);
    if (modalResult_ == mrNone) modalResult_ = mrCancel;
    return modalResult_;
}

void TForm::SetModalResult(int result) {
    modalResult_ = result;
    if (result != mrNone && modalLoop_) close();
}

void TForm::closeEvent(QCloseEvent* event) {
    TCloseAction action = caHide;
    if (OnClose) Application->Guard([&] { OnClose(this, action); });
    if (action == caNone) {
        event->ignore();
        return;
    }
    event->accept();
    if (modalLoop_ && modalResult_ == mrNone) modalResult_ = mrCancel;
    if (Application && Application->MainForm() == this) Application->Terminate();
}

void TForm::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (!event->spontaneous()) {
        // A frame that arrives late belongs to the showing that just ended; the next showing starts afresh.
        pendingSize_ = QSize();
        pendingPlace_ = Place::None;
    }
    if (modalLoop_ && !event->spontaneous()) modalLoop_->exit(0);
}
