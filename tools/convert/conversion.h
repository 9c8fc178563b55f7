// What a single conversion and a folder conversion share, so that both read and write a file alike.
#pragma once

#include "core/multiimage.h"

namespace convert {

using SaveOp = void (ip::MultiImageModel::*)(const QString&);

// The image control's save operation for a codec, as Save Image As picks it.
SaveOp saveOpFor(const ip::Codec& codec);

// Reads and writes at `depth` (4, 8 or 24) bits, with nothing kept for undo.
void configure(ip::MultiImageModel& model, int depth);

} // namespace convert
