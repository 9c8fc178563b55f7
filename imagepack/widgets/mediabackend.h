// What the media layer asks of the player engine underneath it (libmpv, over FFmpeg) directly.
#pragma once

#include <QString>

struct mpv_handle;

namespace mediabackend {

// A new, initialised engine handle set up for one file drawn through the software renderer: no
// window of its own, no scripts, no terminal, sound to the system's output or dropped when there is
// none, nothing kept for a next file. Null with `error` set when the engine refuses. The caller ends it
// with mpv_terminate_destroy.
mpv_handle* NewHandle(QString* error);

// Whether the engine can take files with this extension (no dot, any case) apart: one of the installed
// demuxers is named after it. Asked of the engine once per process.
bool DecodesExtension(const QString& extension);

// The engine's text for one of its error codes, as a sentence start.
QString ErrorText(int code);

} // namespace mediabackend
