#include "tmimediaplayer.h"

#include "mediabackend.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QEventLoop>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QPainter>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSink>
#include <utility>

int TMIMediaPlayer::OpenTimeoutMs = 10000;

// A child window of the display that paints the newest frame scaled to its own size. Frames come from a
// QVideoSink and are painted here rather than through a QVideoWidget, which under X11 showed a grey
// rectangle once its window had been hidden and shown again.
class VideoSurface : public QWidget {
public:
    explicit VideoSurface(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_OpaquePaintEvent);
        // Clicks and the cursor belong to the display underneath.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAccessibleName(QStringLiteral("Video"));
    }

    void setFrame(const QVideoFrame& frame) {
        frame_ = frame;
        update();
    }
    void clear() { frame_ = QVideoFrame(); }
    int framesDrawn() const { return drawn_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QImage image = frame_.isValid() ? frame_.toImage() : QImage();
        if (image.isNull()) {
            painter.fillRect(rect(), Qt::black);
            return;
        }
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(rect(), image);
        ++drawn_;
    }

private:
    QVideoFrame frame_;
    int drawn_ = 0;
};

TMIMediaPlayer::TMIMediaPlayer(QWidget* parent) : QWidget(parent) {
    mediabackend::Prepare();
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(2);
    const auto addButton = [this, layout](QStyle::StandardPixmap icon, const QString& name,
                                          void (TMIMediaPlayer::*action)()) {
        auto* button = new QToolButton(this);
        button->setIcon(style()->standardIcon(icon));
        button->setToolTip(name);
        button->setAccessibleName(name);
        button->setAutoRaise(true);
        connect(button, &QToolButton::clicked, this, [this, action] {
            if (Application)
                Application->Guard([&] { (this->*action)(); });
            else
                (this->*action)();
        });
        layout->addWidget(button);
        return button;
    };
    playButton_ = addButton(QStyle::SP_MediaPlay, QStringLiteral("Play"), &TMIMediaPlayer::Play);
    pauseButton_ = addButton(QStyle::SP_MediaPause, QStringLiteral("Pause"), &TMIMediaPlayer::Pause);
    stopButton_ = addButton(QStyle::SP_MediaStop, QStringLiteral("Stop"), &TMIMediaPlayer::Stop);
    layout->addStretch(1);
    updateButtons();
}

TMIMediaPlayer::~TMIMediaPlayer() {
    release();
    delete surface_;
}

bool TMIMediaPlayer::Playing() const {
    return media_ && media_->playbackState() == QMediaPlayer::PlayingState;
}

bool TMIMediaPlayer::HasVideo() const {
    return media_ && media_->hasVideo();
}

int TMIMediaPlayer::FramesDrawn() const {
    return surface_ ? surface_->framesDrawn() : 0;
}

void TMIMediaPlayer::SetDisplay(QWidget* display) {
    if (display == display_) return;
    delete surface_;
    display_ = display;
    placeSurface();
}

void TMIMediaPlayer::SetDisplayRect(const QRect& rect) {
    displayRect_ = rect;
    placeSurface();
}

// The surface exists while a file with video is open and a display is set.
void TMIMediaPlayer::placeSurface() {
    if (!display_ || !HasVideo()) {
        delete surface_;
        return;
    }
    if (!surface_) {
        surface_ = new VideoSurface(display_);
        if (QVideoSink* sink = media_->videoSink(); sink && sink->videoFrame().isValid())
            surface_->setFrame(sink->videoFrame());
    }
    surface_->setGeometry(displayRect_.isEmpty() ? display_->rect() : displayRect_);
    surface_->show();
}

void TMIMediaPlayer::Open() {
    Close();
    const quint64 generation = generation_;
    lastPlayError_.clear();

    auto* media = new QMediaPlayer(this);
    media_ = media;
    auto* sink = new QVideoSink(media);
    media->setVideoSink(sink);
    // Without an audio device (a server, a CI machine) the pictures still play; the sound is dropped.
    if (!QMediaDevices::audioOutputs().isEmpty()) media->setAudioOutput(new QAudioOutput(media));
    // The sink calls from the decoder's thread; the player object as context makes the call queued, and
    // deleting the player at a close drops frames still on their way.
    connect(sink, &QVideoSink::videoFrameChanged, media, [this](const QVideoFrame& frame) {
        if (surface_) surface_->setFrame(frame);
    });
    connect(
        media, &QMediaPlayer::mediaStatusChanged, media,
        [this](QMediaPlayer::MediaStatus status) {
            if (status != QMediaPlayer::EndOfMedia) return;
            updateButtons();
            emit finished();
            notify();
        },
        Qt::QueuedConnection);
    connect(media, &QMediaPlayer::playbackStateChanged, this, [this] { updateButtons(); });
    connect(media, &QMediaPlayer::errorOccurred, this,
            [this](QMediaPlayer::Error, const QString& text) { lastPlayError_ = text; });

    bool loaded = false;
    bool failed = false;
    QString text;
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    const auto settle = [&](QMediaPlayer::MediaStatus status) {
        if (status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia ||
            status == QMediaPlayer::BufferingMedia)
            loaded = true;
        else if (status == QMediaPlayer::InvalidMedia)
            failed = true;
        if (loaded || failed) loop.quit();
    };
    connect(media, &QMediaPlayer::mediaStatusChanged, &loop, settle);
    connect(media, &QMediaPlayer::errorOccurred, &loop, [&](QMediaPlayer::Error error, const QString& what) {
        if (error == QMediaPlayer::NoError) return;
        failed = true;
        text = what;
        loop.quit();
    });
    connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);

    media->setSource(QUrl::fromLocalFile(QFileInfo(FileName).absoluteFilePath()));
    if (media->error() != QMediaPlayer::NoError) {
        failed = true;
        text = media->errorString();
    } else {
        settle(media->mediaStatus());
    }
    if (!loaded && !failed) {
        deadline.start(OpenTimeoutMs);
        // The wait is the device's, not the user's: typed keys and clicks wait until it is over.
        // A close run by something nested in the loop ends the wait (QMediaPlayer's destructor
        // disconnects everything, its destroyed signal included, so release() quits the loop itself).
        QEventLoop* outer = std::exchange(waiting_, &loop);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        waiting_ = outer;
    }
    // Closed or opened afresh meanwhile: the newer request owns the player.
    if (generation != generation_ || media_ != media) return;
    if (!loaded) {
        if (!failed)
            text = QStringLiteral("The device did not open the file within %1 seconds")
                       .arg(OpenTimeoutMs / 1000.0);
        release();
        throw EMCIDeviceError(text.isEmpty() ? QStringLiteral("Unknown error code") : text);
    }
    // A failure reported together with the load still makes the open a failure.
    if (failed || media->error() != QMediaPlayer::NoError) {
        text = text.isEmpty() ? media->errorString() : text;
        release();
        throw EMCIDeviceError(text.isEmpty() ? QStringLiteral("Unknown error code") : text);
    }
    placeSurface();
    updateButtons();
}

void TMIMediaPlayer::Close() {
    ++generation_;
    release();
}

void TMIMediaPlayer::release() {
    if (waiting_) waiting_->quit();
    if (surface_) {
        surface_->clear();
        delete surface_;
    }
    QMediaPlayer* media = media_;
    media_ = nullptr;
    if (media) {
        media->disconnect(this);
        // No stop() first: in Qt 6.4 it seeks back to the start, and that flushing seek can deadlock
        // with a streaming thread still linking the decoder's pads just after play(). Deleting the
        // player takes its pipeline down to the null state, which joins the decoder's threads before
        // it returns.
        delete media;
        mediabackend::ReleaseIdleThreads();
    }
    updateButtons();
}

void TMIMediaPlayer::Play() {
    if (!media_) throw EMCIDeviceError(QStringLiteral("No MCI device open"));
    if (AutoRewind && media_->mediaStatus() == QMediaPlayer::EndOfMedia) media_->setPosition(0);
    lastPlayError_.clear();
    media_->play();
}

void TMIMediaPlayer::Pause() {
    if (!media_) throw EMCIDeviceError(QStringLiteral("No MCI device open"));
    media_->pause();
}

void TMIMediaPlayer::Stop() {
    if (!media_) throw EMCIDeviceError(QStringLiteral("No MCI device open"));
    const bool wasPlaying = Playing();
    media_->pause();
    if (wasPlaying) notify();
}

void TMIMediaPlayer::notify() {
    const auto call = OnNotify;
    if (!call) return;
    if (Application)
        Application->Guard([&] { call(this); });
    else
        call(this);
}

void TMIMediaPlayer::updateButtons() {
    const bool open = media_ != nullptr;
    const bool playing = Playing();
    playButton_->setEnabled(open && !playing);
    pauseButton_->setEnabled(playing);
    stopButton_->setEnabled(playing);
}
