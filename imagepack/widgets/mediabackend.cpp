#include "mediabackend.h"

#include <QSet>
#include <QStringList>
#include <clocale>
#include <mpv/client.h>

namespace mediabackend {

mpv_handle* NewHandle(QString* error) {
    // The engine refuses to start under a locale that writes numbers with a comma; Qt set the user's
    // locale when the application object was made. Qt's own number formatting does not use the C locale.
    std::setlocale(LC_NUMERIC, "C");
    mpv_handle* mpv = mpv_create();
    if (!mpv) {
        *error = QStringLiteral("The media engine could not start");
        return nullptr;
    }
    struct Option {
        const char* name;
        const char* value;
    };
    static const Option options[] = {
        {"vo", "libmpv"}, // frames only through the render context
        // The movie fills the rectangle it is given, whatever its own proportions.
        {"keepaspect", "no"},
        // Loaded paused: the open is over once the first frame is ready, and play only unpauses.
        {"pause", "yes"},
        // Without an audio device (a server, a CI machine) the pictures still play; the sound is dropped.
        {"audio-fallback-to-null", "yes"},
        // Otherwise the audio output is kept open after a movie with sound has ended, waiting for a next
        // file that never comes, and the close waits for it.
        {"gapless-audio", "no"},
        // A sound file's cover picture is not a movie.
        {"audio-display", "no"},
        {"osd-level", "0"},
        {"input-default-bindings", "no"},
        // No Lua threads, no web look-ups, no user configuration: one file, nothing else.
        {"load-scripts", "no"},
        {"ytdl", "no"},
        {"load-stats-overlay", "no"},
        {"load-osd-console", "no"},
        {"load-auto-profiles", "no"},
    };
    for (const Option& option : options) {
        const int result = mpv_set_option_string(mpv, option.name, option.value);
        if (result < 0) {
            *error = QStringLiteral("The media engine refused its option %1: %2")
                         .arg(QLatin1String(option.name), ErrorText(result));
            mpv_terminate_destroy(mpv);
            return nullptr;
        }
    }
    if (const int result = mpv_initialize(mpv); result < 0) {
        *error = ErrorText(result);
        mpv_terminate_destroy(mpv);
        return nullptr;
    }
    return mpv;
}

namespace {

// Every name the installed demuxers go by. The engine lists libavformat's demuxers by their names,
// some of which are several names joined by commas ("mov,mp4,m4a,3gp,3g2,mj2").
QSet<QString> demuxerNames() {
    QSet<QString> names;
    QString error;
    mpv_handle* mpv = NewHandle(&error);
    if (!mpv) return names;
    if (char* list = mpv_get_property_string(mpv, "demuxer-lavf-list")) {
        for (const QString& entry : QString::fromUtf8(list).split(QLatin1Char(','), Qt::SkipEmptyParts))
            names.insert(entry.trimmed().toLower());
        mpv_free(list);
    }
    mpv_terminate_destroy(mpv);
    return names;
}

} // namespace

bool DecodesExtension(const QString& extension) {
    if (extension.isEmpty()) return false;
    static const QSet<QString> names = demuxerNames();
    return names.contains(extension.toLower());
}

QString ErrorText(int code) {
    QString text = QString::fromUtf8(mpv_error_string(code));
    if (!text.isEmpty()) text[0] = text[0].toUpper();
    return text;
}

} // namespace mediabackend
