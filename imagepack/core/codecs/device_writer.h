// What the writers built on C libraries (libjpeg, libpng) reach through plain function pointers from inside
// their setjmp boundary: the device the file goes to and the save's progress. Both return normally.
#pragma once

#include "../progress.h"

#include <QIODevice>
#include <cstddef>
#include <cstdint>

namespace ip {

struct WriteOwner {
    QIODevice* device;
    RowProgress* progress;
};

// False when the device took less than it was given.
inline bool writeToDevice(void* owner, const std::uint8_t* data, std::size_t size) {
    QIODevice* device = static_cast<WriteOwner*>(owner)->device;
    return device->write(reinterpret_cast<const char*>(data), qint64(size)) == qint64(size);
}

// True when the user asked to stop.
inline bool writeProgress(void* owner, long long done, long long total) {
    return static_cast<WriteOwner*>(owner)->progress->step(done * 100 / total);
}

} // namespace ip
