// What the media layer asks of the decoding framework underneath Qt Multimedia (GStreamer) directly.
#pragma once

#include <QString>

namespace mediabackend {

// Makes GStreamer Qt Multimedia's backend unless the user chose another one (its decoders are the ones
// the rest of this file asks about, and Qt 6.4's FFmpeg backend draws MJPEG frames wrongly), and keeps
// no idle worker threads. Must run before the first media object exists.
void Prepare();

// Whether the installed framework can take files with this extension (no dot, any case) apart: one of
// its type finders claims the extension and a demuxer, parser or decoder accepts what that finder
// recognises. Qt 6.4's own list of decodable formats leaves QuickTime out although GStreamer plays it,
// so the framework's registry is asked instead.
bool DecodesExtension(const QString& extension);

// Ends the framework's idle worker threads. Its streaming threads go back to GLib's shared pool when a
// pipeline stops and would otherwise wait there for 15 seconds, named after the last file's elements.
void ReleaseIdleThreads();

} // namespace mediabackend
