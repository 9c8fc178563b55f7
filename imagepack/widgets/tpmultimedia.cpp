/*
 * Shows a file either as a picture or as media played through a linked player. SetMediaPlayer
 * keeps a single replay connection to the current player's finished signal. SetMediaName closes
 * that player and then sends the file down one of three paths: a missing file clears the picture,
 * a file that isn't a media type (or has no player to open it) is read as a picture, and a media
 * file is opened through the player.
 */
#include "tpmultimedia.h"

#include "mediabackend.h"
#include "undo.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QScopeGuard>

TPMultiMedia::TPMultiMedia(QWidget* parent) : TPMultiImage(parent) {
    setAccessibleName(QStringLiteral("Media"));
}

TPMultiMedia::~TPMultiMedia() = default;

void TPMultiMedia::SetMediaPlayer(TMIMediaPlayer* player) {
    // Dropping the old connection first means a replaced player no longer restarts playback here.
    disconnect(replay_);
    mediaPlayer_ = player;
    if (player)
        replay_ = connect(player, &TMIMediaPlayer::finished, this, [this] {
            if (!AutoRePlayMultiMedia || !mediaPlayer_ || !mediaPlayer_->IsOpen()) return;
            // Guard shows an exception from Play instead of letting it escape the signal's
            // dispatch.
            if (Application)
                Application->Guard([this] { mediaPlayer_->Play(); });
            else
                mediaPlayer_->Play();
        });
}

bool TPMultiMedia::IsMediaExtension(const QString& upperExtension) {
    static const QStringList media{QStringLiteral("AVI"), QStringLiteral("MOV"), QStringLiteral("WAV"),
                                   QStringLiteral("MID"), QStringLiteral("RMI")};
    return media.contains(upperExtension);
}

bool TPMultiMedia::BackendPlays(const QString& extension) {
    return mediabackend::DecodesExtension(extension);
}

void TPMultiMedia::SetMediaName(const QString& name) {
    mediaName_ = name;
    if (mediaPlayer_) mediaPlayer_->Close();
    if (name.isEmpty() || !QFileInfo(name).isFile()) {
        setPicture(QImage());
        return;
    }
    const QString fileName = QFileInfo(name).fileName();
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    // Only the text after the last dot counts: "clip.old.avi" gives "avi", and a name without a
    // dot gives an empty extension, which is read as a picture.
    const QString extension = dot < 0 ? QString() : fileName.mid(dot + 1);
    if (!IsMediaExtension(extension.toUpper()) || !mediaPlayer_) {
        setImageName(name);
        return;
    }

    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    // The cursor is restored on every way out, including the early return and a throwing Open.
    const auto restoreCursor = qScopeGuard([] { QGuiApplication::restoreOverrideCursor(); });
    if (!BackendPlays(extension)) return;

    ip::UndoStack::instance().push(picture());
    // The current picture goes to undo first, so clearing it for the video can be undone.
    setPicture(QImage());
    mediaPlayer_->Close();
    mediaPlayer_->SetVisible(true);
    mediaPlayer_->FileName = name;
    mediaPlayer_->Open();
    if (mediaPlayer_->HasVideo()) {
        mediaPlayer_->SetDisplay(this);
        mediaPlayer_->SetDisplayRect(QRect(0, 0, width(), height()));
    }
    if (AutoHideMediaPlayer) mediaPlayer_->SetVisible(false);
    if (AutoPlayMultiMedia) mediaPlayer_->Play();
}
