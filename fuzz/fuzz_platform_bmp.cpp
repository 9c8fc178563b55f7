// libFuzzer target for the platform's bitmap reader, which reads from a file by name: the bytes go
// into one scratch file per process, rewritten for every input.
#include "multiimage.h"

#include <QString>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

namespace {

struct ScratchFile {
    QString name;
    int fd = -1;
    ScratchFile() {
        char path[] = "/tmp/vimar-fuzz-bmp-XXXXXX.bmp";
        fd = mkstemps(path, 4);
        if (fd < 0) std::abort();
        name = QString::fromLocal8Bit(path);
    }
    ~ScratchFile() {
        close(fd);
        unlink(name.toLocal8Bit().constData());
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static ScratchFile file;
    if (ftruncate(file.fd, 0) != 0 || pwrite(file.fd, data, size, 0) != ssize_t(size)) std::abort();
    try {
        const QImage image = ip::readPlatformBitmap(file.name);
        if (image.isNull()) std::abort(); // the reader promises a picture or an exception
    } catch (const std::runtime_error&) {
        // "Bitmap image is not valid": the expected answer to most inputs
    }
    return 0;
}
