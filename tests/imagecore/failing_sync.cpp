// Preloaded into vimar-convert by save_failures.py: every sync of a file fails with "Disk quota exceeded",
// as a network file system over its quota answers when the data is flushed.
#include <cerrno>

extern "C" int fsync(int) {
    errno = EDQUOT;
    return -1;
}

extern "C" int fdatasync(int) {
    errno = EDQUOT;
    return -1;
}
