// The player bar: opens a media file by name, plays it without waiting and draws its video, scaled, into a
// rectangle of another widget. Qt Multimedia does the decoding; each open gets a player of its own, so a
// close leaves nothing of the last file behind.
#pragma once

#include "application.h"

#include <QMediaPlayer>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>
#include <functional>

class QEventLoop;
class QToolButton;
class QVideoFrame;
class VideoSurface;

// A failure of the media device; its message is the text the user sees.
class EMCIDeviceError : public Exception {
public:
    using Exception::Exception;
};

class TMIMediaPlayer : public QWidget {
    Q_OBJECT
public:
    explicit TMIMediaPlayer(QWidget* parent = nullptr);
    ~TMIMediaPlayer() override;

    // The file that Open opens.
    QString FileName;
    // Play from the start when the last play ran to the end.
    bool AutoRewind = true;
    // Run when a play ends, by itself or by a stop (after the fact, never inside the backend's signals).
    std::function<void(TObject* sender)> OnNotify;

    // Opens FileName, the backend choosing the decoder from the file, and waits for the result inside a
    // local loop bounded by OpenTimeoutMs (user input waits meanwhile). Closes what was open first.
    // Throws EMCIDeviceError with the backend's text, or "Unknown error code" when it gave none.
    void Open();
    // Stops and releases the file, returning once the decoder is gone. Harmless when nothing is open.
    void Close();
    // Starts playback from the current position and returns at once. Throws EMCIDeviceError
    // "No MCI device open" when nothing is open; anything the backend refuses later is only recorded.
    void Play();
    void Pause();
    void Stop();

    bool IsOpen() const { return media_ != nullptr; }
    bool Playing() const;
    // Whether the open file has a picture to draw.
    bool HasVideo() const;
    // The backend's text for the last failure of a play, empty when none.
    QString LastPlayError() const { return lastPlayError_; }

    // Where the video goes: a rectangle of the display widget, in its coordinates. The video is scaled to
    // the rectangle whatever its own frame size.
    QWidget* Display() const { return display_; }
    void SetDisplay(QWidget* display);
    QRect DisplayRect() const { return displayRect_; }
    void SetDisplayRect(const QRect& rect);

    // Visible as a property of its own, whether or not the parent is shown.
    bool Visible() const { return !isHidden(); }
    void SetVisible(bool visible) { setVisible(visible); }
    void SetBounds(int left, int top, int width, int height) { setGeometry(left, top, width, height); }

    // Frames drawn on the display since the last open; what tests and the real-window check look at.
    int FramesDrawn() const;

    static int OpenTimeoutMs;

signals:
    // Playback reached the end of the file.
    void finished();

private:
    void release();
    void placeSurface();
    void updateButtons();
    void notify();

    QPointer<QMediaPlayer> media_;
    QPointer<QWidget> display_;
    QRect displayRect_;
    QPointer<VideoSurface> surface_;
    quint64 generation_ = 0;
    QEventLoop* waiting_ = nullptr; // the open's wait, while it runs
    QString lastPlayError_;
    QToolButton* playButton_;
    QToolButton* pauseButton_;
    QToolButton* stopButton_;
};
