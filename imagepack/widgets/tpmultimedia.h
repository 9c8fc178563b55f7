// The media display control: an image control that also plays movies and sounds through a linked player
// bar, the video drawn into the control's own window.
#pragma once

#include "tmimediaplayer.h"
#include "tpmultiimage.h"

#include <QPointer>
#include <QStringList>

class TPMultiMedia : public TPMultiImage {
    Q_OBJECT
public:
    explicit TPMultiMedia(QWidget* parent = nullptr);
    ~TPMultiMedia() override;

    // The player through which media files are opened and played.
    TMIMediaPlayer* MediaPlayer() const { return mediaPlayer_; }
    void SetMediaPlayer(TMIMediaPlayer* player);

    bool AutoPlayMultiMedia = true;    // start a media file once it is open
    bool AutoRePlayMultiMedia = false; // start it again each time it ends
    bool AutoHideMediaPlayer = false;  // hide the player bar again once a file is open

    // Stores the name and closes the player. A missing file (or an empty name) clears the picture and
    // reports nothing. A media file (AVI, MOV, WAV, MID, RMI) is opened through the player when the media
    // engine can take that kind of file apart; otherwise it opens nothing and reports nothing.
    // Any other file is read as a picture. A failed open throws EMCIDeviceError.
    QString MediaName() const { return mediaName_; }
    void SetMediaName(const QString& name);

    static bool IsMediaExtension(const QString& upperExtensionWithoutDot);
    // Whether the installed media engine can take files with this extension apart, as its own list of
    // demuxers says.
    static bool BackendPlays(const QString& extensionWithoutDot);

private:
    QString mediaName_;
    QPointer<TMIMediaPlayer> mediaPlayer_;
    QMetaObject::Connection replay_;
};
