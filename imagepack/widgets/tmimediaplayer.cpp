#include "tmimediaplayer.h"

#include "mediabackend.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPainter>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <atomic>
#include <mpv/client.h>
#include <mpv/render.h>
#include <utility>

int TMIMediaPlayer::OpenTimeoutMs = 10000;

// One open file: its engine handle and software render context. The engine calls back from its own
// threads; each callback only posts one queued call to the player (none while an earlier one is still
// waiting), so no Qt object is touched from those threads. Destroying the session ends the engine and
// joins its threads, after which no callback comes.
class MediaSession {
public:
    MediaSession(TMIMediaPlayer* player, quint64 serial) : player_(player), serial_(serial) {}
    ~MediaSession() {
        if (render) {
            finishVideo();
            // The render context goes first, as the engine requires.
            mpv_render_context_free(render);
        }
        if (mpv) mpv_terminate_destroy(mpv);
    }
    MediaSession(const MediaSession&) = delete;
    MediaSession& operator=(const MediaSession&) = delete;

    // Makes the engine and its render context and hooks up the callbacks; false with the text.
    bool start(QString* error) {
        mpv = mediabackend::NewHandle(error);
        if (!mpv) return false;
        mpv_render_param params[] = {
            {MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(MPV_RENDER_API_TYPE_SW)},
            {MPV_RENDER_PARAM_INVALID, nullptr},
        };
        if (const int result = mpv_render_context_create(&render, mpv, params); result < 0) {
            render = nullptr;
            *error = mediabackend::ErrorText(result);
            return false;
        }
        mpv_render_context_set_update_callback(render, &MediaSession::frameReady, this);
        mpv_set_wakeup_callback(mpv, &MediaSession::wakeUp, this);
        return true;
    }

    mpv_handle* mpv = nullptr;
    mpv_render_context* render = nullptr;
    // Set while a queued call is on its way; the GUI thread clears it before it looks.
    std::atomic<bool> eventsPosted{false};
    std::atomic<bool> framePosted{false};

private:
    // Ends playback and lets the engine take its video output down while the frames it still hands over are
    // taken here. Its output thread waits up to 200 ms for each frame to be taken, and freeing the render
    // context while one is pending would sit out that wait.
    void finishVideo() {
        int idle = 0;
        if (mpv_get_property(mpv, "idle-active", MPV_FORMAT_FLAG, &idle) >= 0 && idle) return;
        const char* stop[] = {"stop", nullptr};
        if (mpv_command(mpv, stop) < 0) return;
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 1000) {
            if (mpv_render_context_update(render) & MPV_RENDER_UPDATE_FRAME) {
                int size[2] = {1, 1};
                size_t stride = sizeof scratch_;
                mpv_render_param params[] = {
                    {MPV_RENDER_PARAM_SW_SIZE, size},
                    {MPV_RENDER_PARAM_SW_FORMAT, const_cast<char*>("rgb0")},
                    {MPV_RENDER_PARAM_SW_STRIDE, &stride},
                    {MPV_RENDER_PARAM_SW_POINTER, scratch_},
                    {MPV_RENDER_PARAM_INVALID, nullptr},
                };
                mpv_render_context_render(render, params);
            }
            // Idle: the file is gone, and with it the video output. (The engine also says so once at its
            // start, which may still be queued; the property tells the two apart.)
            if (mpv_wait_event(mpv, 0.005)->event_id == MPV_EVENT_IDLE &&
                mpv_get_property(mpv, "idle-active", MPV_FORMAT_FLAG, &idle) >= 0 && idle)
                return;
        }
    }

    static void wakeUp(void* data) {
        auto* self = static_cast<MediaSession*>(data);
        self->post(self->eventsPosted, &TMIMediaPlayer::drainEvents);
    }
    static void frameReady(void* data) {
        auto* self = static_cast<MediaSession*>(data);
        self->post(self->framePosted, &TMIMediaPlayer::takeFrame);
    }
    // Posts one call of `handler` to the player, unless one is already on its way.
    void post(std::atomic<bool>& posted, void (TMIMediaPlayer::*handler)(quint64)) {
        if (posted.exchange(true)) return;
        TMIMediaPlayer* player = player_;
        const quint64 serial = serial_;
        QMetaObject::invokeMethod(
            player, [player, serial, handler] { (player->*handler)(serial); }, Qt::QueuedConnection);
    }

    TMIMediaPlayer* const player_;
    const quint64 serial_;
    alignas(64) unsigned char scratch_[64]; // where frames taken while closing go
};

// A child window of the display that paints the newest frame scaled to its own size. The frame is
// already rendered at the rectangle's size, so scaling only happens while the two differ.
class VideoSurface : public QWidget {
public:
    VideoSurface(QWidget* parent, const QImage* frame) : QWidget(parent), frame_(frame) {
        setAttribute(Qt::WA_OpaquePaintEvent);
        // Clicks and the cursor belong to the display underneath.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAccessibleName(QStringLiteral("Video"));
    }
    int framesDrawn() const { return drawn_; }
    std::function<void()> onDrawn;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        if (frame_->isNull()) {
            painter.fillRect(rect(), Qt::black);
            return;
        }
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(rect(), *frame_);
        ++drawn_;
        if (onDrawn) onDrawn();
    }

private:
    const QImage* frame_; // the player's, which outlives the surface
    int drawn_ = 0;
};

TMIMediaPlayer::TMIMediaPlayer(QWidget* parent) : QWidget(parent) {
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
    // The engine ends here, before QObject's destructor drops the calls it may still have posted.
    release();
    delete surface_;
}

bool TMIMediaPlayer::Playing() const {
    return session_ && playing_;
}

bool TMIMediaPlayer::HasVideo() const {
    return session_ && hasVideo_;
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

QSize TMIMediaPlayer::targetSize() const {
    const QSize size = !displayRect_.isEmpty() ? displayRect_.size() : display_ ? display_->size() : QSize();
    // With nowhere to show them the frames are still taken, or the engine would wait for us.
    return size.isEmpty() ? QSize(16, 16) : size;
}

// The surface exists while a file with video is open and a display is set.
void TMIMediaPlayer::placeSurface() {
    if (!display_ || !HasVideo()) {
        delete surface_;
        return;
    }
    if (!surface_) {
        surface_ = new VideoSurface(display_, &frame_);
        surface_->onDrawn = [this] { emit frameDrawn(); };
    }
    // A frame taken at another size is scaled until the next one comes at this size.
    surface_->setGeometry(displayRect_.isEmpty() ? display_->rect() : displayRect_);
    surface_->show();
}

void TMIMediaPlayer::Open() {
    Close();
    const quint64 serial = serial_;
    lastPlayError_.clear();
    load_ = Load::Pending;
    loadError_.clear();

    QString error;
    auto session = std::make_unique<MediaSession>(this, serial);
    if (!session->start(&error)) throw EMCIDeviceError(error);
    session_ = std::move(session);
    loadFile();

    if (load_ == Load::Pending) {
        QEventLoop loop;
        QTimer deadline;
        deadline.setSingleShot(true);
        connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
        deadline.start(OpenTimeoutMs);
        // The wait is the device's, not the user's: typed keys and clicks wait until it is over. A close
        // run by something nested in the loop ends the wait.
        QEventLoop* outer = std::exchange(waiting_, &loop);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        waiting_ = outer;
    }
    // Closed or opened afresh meanwhile: the newer request owns the player.
    if (serial != serial_) return;
    if (load_ != Load::Loaded) {
        QString text = loadError_;
        if (load_ == Load::Pending)
            text = QStringLiteral("The device did not open the file within %1 seconds")
                       .arg(OpenTimeoutMs / 1000.0);
        release();
        throw EMCIDeviceError(text.isEmpty() ? QStringLiteral("Unknown error code") : text);
    }
    placeSurface();
    updateButtons();
}

void TMIMediaPlayer::loadFile() {
    const QByteArray path = QFileInfo(FileName).absoluteFilePath().toUtf8();
    const char* command[] = {"loadfile", path.constData(), nullptr};
    // Queued inside the engine: the answer comes as events.
    if (const int result = mpv_command_async(session_->mpv, 0, command); result < 0) {
        load_ = Load::Failed;
        loadError_ = mediabackend::ErrorText(result);
    }
}

void TMIMediaPlayer::drainEvents(quint64 serial) {
    if (!session_ || serial != serial_) return; // posted by an engine that is gone
    MediaSession* const session = session_.get();
    session->eventsPosted = false;
    for (;;) {
        const mpv_event* event = mpv_wait_event(session->mpv, 0);
        if (event->event_id == MPV_EVENT_NONE) return;
        switch (event->event_id) {
        case MPV_EVENT_PLAYBACK_RESTART:
            if (load_ != Load::Pending) break;
            {
                // Loaded with a track to play: the first frame is ready (a file whose only track cannot be
                // decoded comes here with none selected, and ends with the engine's reason next).
                const auto selected = [session](const char* property) {
                    char* value = mpv_get_property_string(session->mpv, property);
                    const bool on = value && qstrcmp(value, "no") != 0 && qstrcmp(value, "auto") != 0;
                    mpv_free(value);
                    return on;
                };
                hasVideo_ = selected("vid");
                if (!hasVideo_ && !selected("aid")) break;
                load_ = Load::Loaded;
                if (waiting_) waiting_->quit();
            }
            break;
        case MPV_EVENT_END_FILE: {
            const auto* end = static_cast<const mpv_event_end_file*>(event->data);
            if (end->reason == MPV_END_FILE_REASON_STOP || end->reason == MPV_END_FILE_REASON_REDIRECT) break;
            const QString reason = end->reason == MPV_END_FILE_REASON_ERROR
                                       ? mediabackend::ErrorText(end->error)
                                       : mediabackend::ErrorText(MPV_ERROR_NOTHING_TO_PLAY);
            if (load_ == Load::Pending) {
                load_ = Load::Failed;
                loadError_ = reason;
                if (waiting_) waiting_->quit();
                break;
            }
            if (end->reason == MPV_END_FILE_REASON_ERROR) lastPlayError_ = reason;
            playing_ = false;
            ended_ = true;
            updateButtons();
            emit finished();
            notify();
            if (session_.get() != session) return; // closed by whoever heard of the end
            break;
        }
        case MPV_EVENT_SHUTDOWN:
            // Only a quit command ends the engine by itself, and nobody sends one; nothing more will come.
            return;
        default:
            break;
        }
    }
}

void TMIMediaPlayer::takeFrame(quint64 serial) {
    if (!session_ || serial != serial_) return;
    session_->framePosted = false;
    if (mpv_render_context_update(session_->render) & MPV_RENDER_UPDATE_FRAME) renderFrame();
}

void TMIMediaPlayer::renderFrame() {
    if (!session_) return;
    const QSize size = targetSize();
    if (frame_.size() != size) frame_ = QImage(size, QImage::Format_RGB32);
    int dimensions[2] = {size.width(), size.height()};
    size_t stride = frame_.bytesPerLine();
    // Format_RGB32 keeps each pixel as one 32-bit 0xffRRGGBB word.
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    static char format[] = "bgr0";
#else
    static char format[] = "0rgb";
#endif
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_SW_SIZE, dimensions}, {MPV_RENDER_PARAM_SW_FORMAT, format},
        {MPV_RENDER_PARAM_SW_STRIDE, &stride},  {MPV_RENDER_PARAM_SW_POINTER, frame_.bits()},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    if (mpv_render_context_render(session_->render, params) < 0) return;
    // The padding byte is left undefined by the engine; Format_RGB32 wants it opaque.
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(frame_.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            line[x] |= 0xff000000u;
    }
    ++framesRendered_;
    if (surface_) surface_->update();
}

void TMIMediaPlayer::Close() {
    ++serial_;
    release();
}

void TMIMediaPlayer::release() {
    if (waiting_) waiting_->quit();
    delete surface_;
    // Returns once the decoder and every thread of the engine are gone.
    session_.reset();
    frame_ = QImage();
    framesRendered_ = 0;
    hasVideo_ = false;
    playing_ = false;
    ended_ = false;
    updateButtons();
}

void TMIMediaPlayer::setPaused(bool paused) {
    int flag = paused ? 1 : 0;
    // Asynchronous: the engine's core may be busy with the file, and the caller does not wait for it.
    mpv_set_property_async(session_->mpv, 0, "pause", MPV_FORMAT_FLAG, &flag);
}

void TMIMediaPlayer::Play() {
    if (!session_) throw EMCIDeviceError(QStringLiteral("No MCI device open"));
    lastPlayError_.clear();
    if (ended_) {
        // The engine let go of the file at its end: from its end nothing more plays, from the start it is
        // loaded again, unpaused.
        if (!AutoRewind) return;
        ended_ = false;
        setPaused(false);
        loadFile();
        playing_ = true;
        updateButtons();
        return;
    }
    setPaused(false);
    playing_ = true;
    updateButtons();
}

void TMIMediaPlayer::Pause() {
    if (!session_) throw EMCIDeviceError(QStringLiteral("No MCI device open"));
    setPaused(true);
    playing_ = false;
    updateButtons();
}

void TMIMediaPlayer::Stop() {
    if (!session_) throw EMCIDeviceError(QStringLiteral("No MCI device open"));
    const bool wasPlaying = Playing();
    Pause();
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
    const bool open = session_ != nullptr;
    const bool playing = Playing();
    playButton_->setEnabled(open && !playing);
    pauseButton_->setEnabled(playing);
    stopButton_->setEnabled(playing);
}
