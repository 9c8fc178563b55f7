/*
 * Builds the menu tree, speed buttons and a throttled progress bar over Qt widgets. Each menu item
 * holds either its own QAction or, for a submenu, a QMenu's action, and records its children in
 * order. User choices reach OnClick only through Application->Guard. The progress bar limits
 * repaints to one per frame, using an elapsed timer and a single-shot catch-up timer.
 */
#include "controls.h"

#include <QHelpEvent>
#include <QIcon>

TMenuItem::TMenuItem(const QString& name, const QString& caption, QWidget* menuParent, bool submenu)
    : QObject(menuParent) {
    setObjectName(name);
    if (submenu) {
        menu_ = new QMenu(caption, menuParent);
        menu_->setObjectName(name);
        action_ = menu_->menuAction();
    } else {
        action_ = new QAction(caption, this);
        action_->setObjectName(name);
        // Triggering goes through Click, so a missing OnClick or a disabled item does nothing.
        connect(action_, &QAction::triggered, this, [this] { Click(); });
    }
}

void TMenuItem::Click() {
    // The enabled check also makes a direct Click on a disabled item do nothing, as it would for a
    // user.
    if (OnClick && action_->isEnabled()) Application->Guard([&] { OnClick(this); });
}

TMenuItem* TMenuItem::AddItem(const QString& name, const QString& caption) {
    // Only a submenu has menu_, so calling this on a leaf item fails the assertion.
    Q_ASSERT(menu_);
    auto* item = new TMenuItem(name, caption, menu_, false);
    menu_->addAction(item->action());
    items_.append(item);
    return item;
}

TMenuItem* TMenuItem::AddSubmenu(const QString& name, const QString& caption) {
    Q_ASSERT(menu_);
    auto* item = new TMenuItem(name, caption, menu_, true);
    menu_->addMenu(item->menu());
    items_.append(item);
    return item;
}

TMainMenu::TMainMenu(QWidget* parent) : QMenuBar(parent) {
    setObjectName(QStringLiteral("MainMenu1"));
}

TMenuItem* TMainMenu::AddSubmenu(const QString& name, const QString& caption) {
    auto* item = new TMenuItem(name, caption, this, true);
    addMenu(item->menu());
    items_.append(item);
    return item;
}

TSpeedButton::TSpeedButton(QWidget* parent) : QToolButton(parent) {
    setAutoRaise(true);
    setFocusPolicy(Qt::NoFocus);
    setIconSize(QSize(16, 16));
    resize(25, 25);
    connect(this, &QToolButton::clicked, this, [this] {
        if (OnClick) Application->Guard([&] { OnClick(this); });
    });
}

void TSpeedButton::SetGlyph(const QString& normal, const QString& disabled) {
    QIcon icon;
    for (int size : {16, 32}) { // 32 for high-density screens
        icon.addFile(normal, QSize(size, size), QIcon::Normal);
        icon.addFile(disabled, QSize(size, size), QIcon::Disabled);
    }
    setIcon(icon);
}

void TSpeedButton::SetHint(const QString& hint) {
    setToolTip(hint);
    setAccessibleName(hint); // the button shows only a picture
}

bool TSpeedButton::event(QEvent* event) {
    // Dropping the tooltip event hides the hint but keeps it as tooltip text and accessible name.
    if (event->type() == QEvent::ToolTip && !ShowHint) return true;
    return QToolButton::event(event);
}

TProgressBar::TProgressBar(QWidget* parent) : QProgressBar(parent) {
    setRange(0, 100);
    setValue(0);
    setTextVisible(false);
    catchUp_.setSingleShot(true);
    connect(&catchUp_, &QTimer::timeout, this, [this] { setUpdatesEnabled(true); });
}

void TProgressBar::SetPosition(int position) {
    // With range 0 to 100, 130 becomes 100 and -5 becomes 0; a clamped value equal to the current
    // one returns before any timing.
    position = std::clamp(position, minimum(), maximum());
    if (position == value()) return;
    const bool painting = updatesEnabled();
    // While updates are already off, later positions only set the value and wait for the pending
    // timer. Example: last paint 10 ms ago, so painting pauses and resumes after 6 ms.
    if (painting && sincePaint_.isValid() && sincePaint_.elapsed() < kFrameMs) {
        // Held until a frame has passed since the last paint; re-enabling updates repaints the bar then.
        setUpdatesEnabled(false);
        catchUp_.start(int(kFrameMs - sincePaint_.elapsed()));
    }
    setValue(position);
}

void TProgressBar::paintEvent(QPaintEvent* event) {
    // Restarted on each real paint, so frames are timed from the last drawing, not from the last
    // SetPosition.
    sincePaint_.restart();
    QProgressBar::paintEvent(event);
}
