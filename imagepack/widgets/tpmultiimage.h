// The image control: a widget that paints an image model's picture with the classic drawing modes, lets the
// user drag a picture larger than itself, and reports clicks, double-clicks and progress.
#pragma once

#include "application.h"
#include "colormanaged.h"
#include "effects.h"
#include "multiimage.h"

#include <QColor>
#include <QCursor>
#include <QElapsedTimer>
#include <QImage>
#include <QPoint>
#include <QPointer>
#include <QWidget>
#include <functional>

class QScrollBar;
class QTimer;

enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };
enum TBlitMode { sLight, sNormal };

class TPMultiImage : public QWidget, public ip::MultiImageModel {
    Q_OBJECT
public:
    explicit TPMultiImage(QWidget* parent = nullptr);
    ~TPMultiImage() override;

    // --- drawing modes; each change repaints
    // Scale the picture to the control's size. Switching it on turns StretchRatio off.
    bool Stretch() const { return stretch_; }
    void SetStretch(bool on);
    // Scale by ScaleFactor through the scaled path (1 = natural size), keeping the aspect ratio.
    bool StretchRatio() const { return stretchRatio_; }
    void SetStretchRatio(bool on);
    double ScaleFactor() const { return scale_; }
    // Kept within [1/100, 100]; anything else (zero, negative, NaN) is ignored.
    void SetScaleFactor(double factor);
    // Centre the picture along each axis on which it fits.
    bool Center() const { return center_; }
    void SetCenter(bool on);
    // Take the picture's size when the picture changes (unless the alignment says otherwise).
    bool AutoSize() const { return autoSize_; }
    void SetAutoSize(bool on);
    // alClient: always fill the parent's client area.
    TAlign Align() const { return align_; }
    void SetAlign(TAlign align);
    // Fills the part of the control outside the picture, and the whole control without a picture.
    QColor Color() const { return color_; }
    void SetColor(const QColor& color);
    // Scroll bars for a picture larger than the control (not while StretchRatio is on).
    bool Scrolling() const { return scrolling_; }
    void SetScrolling(bool on);
    // Repeat the picture at its natural size from the top-left corner over the whole control.
    bool TileWindow() const { return tileWindow_; }
    void SetTileWindow(bool on);
    int GrabHandCursor = 5;      // the cursor shown while dragging (any non-zero value: the grab hand)
    TBlitMode BlitMode = sLight; // sLight: nearest-neighbour scaling, as the plain stretch mode draws

    // VCL-style placement within the parent.
    void SetBounds(int left, int top, int width, int height) { setGeometry(left, top, width, height); }

    // --- events, run inside the application's default exception handler
    std::function<void(TObject* sender)> OnClick; // left press and release on it, also after a drag
    std::function<void(TObject* sender)> OnDblClick;

    // --- clipboard
    // The picture as a bitmap, with its palette, at its full stored size; nothing when the picture is empty.
    void CopyToClipboard();
    // A picture on the clipboard becomes this control's picture, the replaced one pushed onto the undo stack
    // when ILUndo is on; with no picture there the control keeps its own. A picture that is not a bitmap
    // throws EClipboardException before anything changes.
    void PasteFromClipboard();

    // The view reset: scale factor 1 (when StretchRatio is off), drag offset back to the picture's top-left
    // corner, repaint.
    void ResetView();
    // The undo operation: pops the process's undo stack into the picture, under the hourglass.
    void Undo();

    // --- web effects, run by the effects library (loaded on first use). Each reports progress 0, shows the
    // hourglass, pushes the picture when ILUndo is on and replaces it with the result; a missing library or a
    // failure inside it is reported in the pack's error box and leaves the picture as it was.
    // Fades the area's border over `edge` pixels towards the colour; right or bottom 0: the picture's side.
    void BorderFade(int left, int top, int right, int bottom, int edge, int red, int green, int blue);
    // Makes the picture tile without seams.
    void TileMaker();
    // Adds `amount` (held within -255..255) to every colour channel.
    void Brightness(int amount);

    // Whether a picture loaded by name is still being revealed by the transition of FXMethod.
    bool TransitionRunning() const { return !fxFrame_.isNull(); }

    bool ShowEffectsDialog(); // "Filters and Effects" on a copy of the picture; true when it ended with OK
    // How far the picture has been dragged: the picture's pixel shown at the control's top-left corner
    // (0, 0 when it is not dragged or fits).
    QPoint DragOffset() const { return offset_; }
    // Untagged pictures shown here are sRGB numbers (the browser's thumbnails): on a screen with a profile of
    // its own they are converted to it. Otherwise untagged pictures are drawn as their numbers.
    void SetSrgbContent(bool on) {
        srgbContent_ = on;
        update();
    }
    // Where the picture's top-left corner is drawn in the control now, and at what size, in device pixels
    // (the control's own pixels on an unscaled screen): at scale factor 1 the picture's pixels are the
    // screen's pixels, one to one, and a drag moves it by as many pixels as the mouse moved.
    QRect PictureRect() const;

protected:
    void pictureChanged() override;
    void pictureLoaded() override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    using EffectRun = std::function<ip::EffectResult(void* function, QImage& work, const ip::ProgressFn&)>;
    void runWebEffect(const char* function, const QString& operation, const EffectRun& run);
    void startTransition();
    void stopTransition();
    void advanceTransition();
    void revealStep(int step, const QImage& source, QRect* dirty);

    void clampOffset();
    // What paint draws: the transition's frame while it runs, else the picture in a format the raster
    // painter blits without converting it.
    const QImage& drawable() const;
    const QImage& pictureDrawable() const;
    // The screen's scale, and the control's size in device pixels.
    double ratio() const;
    QSize deviceSize() const;
    // The picture's size on screen in the current mode, and the part of the control it is laid out in
    // (the control less any visible scroll bar), both in device pixels; `logical` gets that part's size in
    // the control's own coordinates.
    QSize drawnSize() const;
    QSize viewportSize(bool* horizontalBar = nullptr, bool* verticalBar = nullptr,
                       QSize* logical = nullptr) const;
    QPoint devicePosition(const QMouseEvent* event) const;
    double dragScale() const;
    QPoint maxOffset() const;
    bool scrollBarsAllowed() const;
    void layoutScrollBars();
    void applyAlign();
    void watchParent();
    // The part of the control that lies on the desktop now; the whole control when it is not shown.
    QRect onScreen() const;
    void revealSkipped();
    void setOffset(const QPoint& offset);
    void fire(const std::function<void(TObject*)>& handler);

    bool stretch_ = false;
    bool stretchRatio_ = false;
    double scale_ = 1.0;
    bool center_ = false;
    bool autoSize_ = false;
    TAlign align_ = alNone;
    QColor color_ = Qt::white;
    bool scrolling_ = false;
    bool tileWindow_ = false;

    QPoint offset_;
    bool dragging_ = false;
    bool pressed_ = false;
    QPoint dragStart_;
    QPoint offsetAtDragStart_;
    bool cursorWasSet_ = false;
    QCursor cursorBeforeDrag_;

    // The transition: the part revealed so far is drawn from fxFrame_, the rest in the control's colour.
    QImage fxFrame_;
    QTimer* fxTimer_ = nullptr;
    QElapsedTimer fxClock_;
    ip::TFXMethod fxMethod_ = ip::FXNone;
    int fxThick_ = 1;
    int fxSteps_ = 0;
    int fxDone_ = 0;
    double fxStepMs_ = 1;

    mutable QImage converted_;      // drawable() of a picture the painter would convert on every paint
    QByteArray profile_;            // the picture's ICC profile; empty: drawn as it is
    QImage managedScratch_;         // the colour-managed drawing's buffer, kept from paint to paint
    ip::ConvertedView managedView_; // the converted pixels last painted, for the next paint
    ip::ScreenProfileWatch screenProfile_{this}; // the profile of the screen the control is on
    bool srgbContent_ = false; // untagged pictures are sRGB numbers (thumbnails), not the file's own
    mutable bool convertedValid_ = false;
    QScrollBar* horizontalBar_ = nullptr;
    QScrollBar* verticalBar_ = nullptr;
    QPointer<QWidget> watchedParent_;
    // Parts of the control off the desktop that a paint left out, drawn once a move brings them on.
    QRegion skipped_;
    QPointer<QWidget> watchedWindow_;
};
