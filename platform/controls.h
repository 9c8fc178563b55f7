// Menu items, speed buttons, the progress bar and the panel: thin classes over their Qt widgets whose
// handlers run inside the application's default exception handler.
#pragma once

#include "application.h"

#include <QAction>
#include <QElapsedTimer>
#include <QFrame>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QTimer>
#include <QToolButton>
#include <functional>

class TMenuItem : public QObject {
    Q_OBJECT
public:
    // A leaf item: a QAction. A submenu: a QMenu whose menu action carries the caption and enabled state.
    TMenuItem(const QString& name, const QString& caption, QWidget* menuParent, bool submenu);

    std::function<void(TObject* sender)> OnClick;

    QString Caption() const { return action_->text(); }
    bool Enabled() const { return action_->isEnabled(); }
    void SetEnabled(bool enabled) { action_->setEnabled(enabled); }
    void Click(); // what a user's choice does: runs OnClick inside the default exception handler

    // Children (this item must be a submenu).
    TMenuItem* AddItem(const QString& name, const QString& caption);
    TMenuItem* AddSubmenu(const QString& name, const QString& caption);
    const QList<TMenuItem*>& Items() const { return items_; }

    QAction* action() const { return action_; }
    QMenu* menu() const { return menu_; }

private:
    QAction* action_ = nullptr;
    QMenu* menu_ = nullptr;
    QList<TMenuItem*> items_;
};

class TMainMenu : public QMenuBar {
    Q_OBJECT
public:
    explicit TMainMenu(QWidget* parent);
    TMenuItem* AddSubmenu(const QString& name, const QString& caption);
    const QList<TMenuItem*>& Items() const { return items_; }

private:
    QList<TMenuItem*> items_;
};

class TSpeedButton : public QToolButton {
    Q_OBJECT
public:
    explicit TSpeedButton(QWidget* parent);

    std::function<void(TObject* sender)> OnClick;

    // Two 16 x 16 images: the normal one and the one shown when disabled.
    void SetGlyph(const QString& normal, const QString& disabled);
    QString Hint() const { return toolTip(); }
    void SetHint(const QString& hint);
    bool ShowHint = true;
    void SetBounds(int left, int top, int width, int height) { setGeometry(left, top, width, height); }
    void Click() { click(); }

protected:
    bool event(QEvent* event) override;
};

class TProgressBar : public QProgressBar {
    Q_OBJECT
public:
    explicit TProgressBar(QWidget* parent);
    int Min() const { return minimum(); }
    int Max() const { return maximum(); }
    // As a native progress bar does, a position outside the range is held at the range's end, so the
    // bar shows full for anything above Max.
    int Position() const { return value(); }
    // The position changes at once; the bar on screen follows at most once a frame. A decoder reports
    // progress many times a second and each paint waits on the window system, so painting every report
    // would cost more than the work it shows.
    void SetPosition(int position);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static constexpr int kFrameMs = 16;
    QElapsedTimer sincePaint_;
    QTimer catchUp_;
};

class TPanel : public QFrame {
    Q_OBJECT
public:
    explicit TPanel(QWidget* parent) : QFrame(parent) { setFrameStyle(QFrame::Panel | QFrame::Raised); }
};
