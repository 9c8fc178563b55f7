// A picture file read by its name: the codec its extension names, over the file's bytes. The image window,
// the browser, its thumbnails and the converter all open files this one way, with the same messages.
#pragma once

#include "../filebytes.h"
#include "codec.h"

namespace ip {

// Opens `path` for the codec its extension names and returns that codec; nullptr when there is none, the
// name is not a regular file or the file cannot be read, with `error` saying which in the words the image
// window shows.
const Codec* openByName(const QString& path, FileBytes& file, QString& error);

// Whether a load by name would read `path` (its extension names a codec, and it is a regular file the
// program may read), checked without reading it. Exactly then a load replaces the picture and pushes the
// one it replaces onto the undo stack; the browser, which reads the picture later, decides its push here.
bool loadableByName(const QString& path);

// The picture of `path` decoded whole by its codec; a file that cannot be opened gives a null picture and
// openByName()'s message.
Decoded readByName(const QString& path, const DecodeOptions& options = {});

// The whole picture of `path` as a load by name gives it (read by its extension's codec, then taken at
// colour class `bits`), without messages: null when the file cannot be read.
QImage readFullPicture(const QString& path, int bits, bool dither);

} // namespace ip
