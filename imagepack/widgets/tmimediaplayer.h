// The player bar: opens a media file by name, plays it without waiting and draws its video, scaled, into a
// rectangle of another widget. The mpv engine does the decoding; each open gets an engine of its own, and a
// close returns once that engine and its threads are gone, so nothing of the last file outlives it.
#pragma once

#include "application.h"

#include <QImage>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

class QEventLoop;
class QToolButton;
class VideoSurface;
class MediaSession;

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
    // Run when a play ends, by itself or by a stop (after the fact, never inside the engine's callbacks).
    std::function<void(TObject* sender)> OnNotify;

    // Opens FileName, the engine choosing the demuxer and decoders from the file, and waits inside a local
    // loop (user input waits meanwhile) until the engine has the first frame ready or says why it cannot
    // play the file; OpenTimeoutMs bounds the wait in case it says neither. Closes what was open first.
    // Throws EMCIDeviceError with the engine's text, or "Unknown error code" when it gave none.
    void Open();
    // Stops and releases the file, returning once the engine and its threads are gone. Harmless when
    // nothing is open.
    void Close();
    // Starts playback from the current position and returns at once. Throws EMCIDeviceError
    // "No MCI device open" when nothing is open; anything the engine refuses later is only recorded.
    void Play();
    void Pause();
    void Stop();

    bool IsOpen() const { return session_ != nullptr; }
    bool Playing() const;
    // Whether the open file has a picture to draw.
    bool HasVideo() const;
    // The engine's text for the last failure of a play, empty when none.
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

    // Frames painted on the display since the last open; what tests and the real-window check look at.
    int FramesDrawn() const;
    // Frames the engine handed over since the last open, painted or not.
    int FramesRendered() const { return framesRendered_; }

    static int OpenTimeoutMs;

signals:
    // Playback reached the end of the file.
    void finished();
    // A new frame of the open file is on the display (painted).
    void frameDrawn();

private:
    friend class MediaSession;
    enum class Load { Pending, Loaded, Failed };

    void release();
    void placeSurface();
    void updateButtons();
    void notify();
    // Runs on the GUI thread, posted by the engine's callbacks; `serial` names the open they came from.
    void drainEvents(quint64 serial);
    void takeFrame(quint64 serial);
    void renderFrame();
    void setPaused(bool paused);
    void loadFile();
    QSize targetSize() const;

    std::unique_ptr<MediaSession> session_;
    quint64 serial_ = 0; // of the newest open
    Load load_ = Load::Pending;
    QString loadError_;
    bool hasVideo_ = false;
    bool playing_ = false;
    bool ended_ = false;
    QImage frame_;
    int framesRendered_ = 0;

    QPointer<QWidget> display_;
    QRect displayRect_;
    QPointer<VideoSurface> surface_;
    QEventLoop* waiting_ = nullptr; // the open's wait, while it runs
    QString lastPlayError_;
    QToolButton* playButton_;
    QToolButton* pauseButton_;
    QToolButton* stopButton_;
};
