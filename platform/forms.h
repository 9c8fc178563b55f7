// Forms: top-level windows created once and hidden, with the classic outer geometry (frame and title bar
// included) next to the client size, centring on show, stay-on-top, border styles, modal showing and Tag.
#pragma once

#include "application.h"

#include <QColor>
#include <QEventLoop>
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <functional>

enum TPosition { poDesigned, poScreenCenter };
enum TFormStyle { fsNormal, fsStayOnTop };
enum TFormBorderStyle { bsSizeable, bsSingle, bsDialog, bsNone };
enum TBorderIcon { biSystemMenu = 1, biMinimize = 2, biMaximize = 4 };
enum TCloseAction { caNone, caHide, caFree, caMinimize };
enum TModalResult { mrNone = 0, mrOk = 1, mrCancel = 2 };

// What a window is to the user, and so to a screen reader: a frame that holds the program's content (the
// main window, a picture, a movie), or a dialog that asks or tells something and goes away. Every form
// says which when it is made; its accessible role follows from it.
enum class TFormKind { Frame, Dialog };

class TForm : public QWidget {
    Q_OBJECT
public:
    explicit TForm(TFormKind kind, QWidget* parent = nullptr);
    ~TForm() override;

    TFormKind Kind() const { return kind_; }

    // --- handlers, run inside the application's default exception handler
    std::function<void(TObject* sender)> OnCreate;
    std::function<void(TObject* sender)> OnShow;
    std::function<void(TObject* sender, TCloseAction& action)> OnClose;

    void DoCreate(); // run by TApplication::CreateForm

    QString Caption() const { return windowTitle(); }
    void SetCaption(const QString& caption) { setWindowTitle(caption); }

    QColor Color() const { return color_; }
    void SetColor(const QColor& color);

    TFormStyle FormStyle() const { return formStyle_; }
    void SetFormStyle(TFormStyle style);
    TFormBorderStyle BorderStyle() const { return borderStyle_; }
    void SetBorderStyle(TFormBorderStyle style);
    int BorderIcons() const { return borderIcons_; }
    void SetBorderIcons(int icons);

    TPosition Position() const { return position_; }
    // poScreenCenter on a visible form behaves as the platform rebuilding its window: it is centred at
    // once, at its current size, and OnShow runs again.
    void SetPosition(TPosition position);

    // Outer rectangle, frame and title bar included.
    int Left() const;
    int Top() const;
    int Width() const;
    int Height() const;
    void SetLeft(int left) { SetBounds(left, Top(), Width(), Height()); }
    void SetTop(int top) { SetBounds(Left(), top, Width(), Height()); }
    void SetWidth(int width) { SetBounds(Left(), Top(), width, Height()); }
    void SetHeight(int height) { SetBounds(Left(), Top(), Width(), height); }
    void SetBounds(int left, int top, int width, int height);

    // Client area; the frame is added around it and the outer left and top stay where they are. A window
    // with a title bar is never narrower than kMinTitledClientWidth, so that its close box stays in reach.
    static constexpr int kMinTitledClientWidth = 160;
    int ClientWidth() const { return width(); }
    int ClientHeight() const { return height(); }
    void SetClientWidth(int width);
    void SetClientHeight(int height);

    // The window manager's frame as known now (zero before the window is framed).
    QMargins FrameMargins() const;

    bool Visible() const { return isVisible(); }
    void Show();     // non-modal, brought to the front
    int ShowModal(); // nested loop until closed or ModalResult set
    void Close() { close(); }
    void Hide() { hide(); }
    bool Modal() const { return modalLoop_ != nullptr; }

    int ModalResult() const { return modalResult_; }
    void SetModalResult(int result);

    long Tag = 0;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool event(QEvent* event) override;

private:
    void applyWindowFlags();
    QRect outerRect() const;
    void moveOuter(QPoint outer);
    void centreOnScreen();
    void reconcileFrame();
    void resizeClient(int width, int height);
    int minimumClientWidth() const;
    bool fixedBorder() const { return borderStyle_ == bsSingle || borderStyle_ == bsDialog; }
    void runOnShow();

    const TFormKind kind_;
    QColor color_;
    TFormStyle formStyle_ = fsNormal;
    TFormBorderStyle borderStyle_ = bsSizeable;
    int borderIcons_ = biSystemMenu | biMinimize | biMaximize;
    TPosition position_ = poDesigned;
    int modalResult_ = mrNone;
    QEventLoop* modalLoop_ = nullptr;
    bool shownModal_ = false; // shown modally once: kept above stay-on-top windows from then on

    // The frame's size is known only once the window manager has framed the window; until then an outer
    // size, place or centring that was asked for is applied again whenever the margins change.
    enum class Place { None, Point, Centre };
    QSize pendingSize_; // invalid: none pending
    Place pendingPlace_ = Place::None;
    QPoint pendingPoint_;
    bool centreDirty_ = false; // a centring asked for and not yet done
    QMargins lastMargins_;
    bool pending() const { return pendingSize_.isValid() || pendingPlace_ != Place::None; }
    qint64 pendingUntil_ = 0;
    bool reconciling_ = false;
};
