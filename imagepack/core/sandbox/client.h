// The program's side of the decoder workers: a few vimar-decoder processes started once, each reading the
// files it is handed into the shared pixel pool (protocol.h). Open, the full-screen view, the browser's
// thumbnails and the converter read pictures through here.
#pragma once

#include "../io/codec.h"
#include "../thumbnail/reduce.h"

#include <QString>
#include <atomic>
#include <cstddef>
#include <sys/types.h>
#include <vector>

namespace ip {
class FileBytes;
}

namespace ip::sandbox {

// Whether pictures are decoded in the workers: always, unless the user set VIMAR_DECODE_IN_PROCESS=1, in
// which case every reader runs inside the program as before.
bool decodesInWorkers();

// Starts the workers now rather than at the first picture (the program's start-up).
void start();

// `file` opened by openByName(), read whole by `codec` in a worker (or in the program when the user asked
// for that). Progress and cancellation as with Codec::decode. A worker that crashes, is killed or takes too
// long gives a null picture and a message that says so; the program goes on and the next file gets a
// fresh worker.
Decoded decodeFile(const Codec& codec, const FileBytes& file, const DecodeOptions& options);

// The platform's bitmap reader (bmp_reader.h) over `file`, in a worker: the file's own pixel format and
// palette.
Decoded decodePlatformBitmap(const FileBytes& file);

// reducePicture() done in a worker.
ReducedPicture reduce(const QString& path, ThumbnailSource source, QSize cell, const std::atomic<bool>* stop,
                      bool wantLarge);

// Faults in pixel memory for a picture of about `bytes` (0: as large as the last one read, at least 32 MiB)
// while the user is still choosing one (the Open dialog), so that the decode that follows writes into warm
// pages. Returns at once; unused, the memory is given back after half a minute.
void prepareForPicture(std::size_t bytes = 0);

// ---- for tests and measurements

// The process ids of the idle workers, each waited for until it has locked itself down.
std::vector<pid_t> workerPids();
// Overrides the time budget of a request: `base` milliseconds plus nothing for its size; 0 restores the
// normal budget.
void setTimeBudgetForTesting(int baseMilliseconds);
// Bytes of pixel memory the pool's free slots hold now (pictures in use hold theirs besides).
std::size_t pooledBytes();
// Gives back the free slots' memory now, as the pool does after a while unused.
void trimNow();

} // namespace ip::sandbox
