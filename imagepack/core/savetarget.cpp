#include "savetarget.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace ip {

namespace {
// Writes smaller than this are gathered; a larger one goes straight to the file.
constexpr qsizetype kChunk = 64 * 1024;
} // namespace

SaveTarget::SaveTarget(const QString& fileName) : fileName_(fileName), file_(fileName) {}

SaveTarget::~SaveTarget() {
    // QSaveFile removes a file it has not committed.
    cancel();
}

void SaveTarget::fail(int error) {
    if (!cause_.isEmpty()) return; // the first failure is the cause; what follows is its consequence
    cause_ = error != 0 ? QString::fromLocal8Bit(std::strerror(error)) : file_.errorString();
    setErrorString(cause_);
}

bool SaveTarget::open() {
    const QFileInfo target(fileName_);
    // QSaveFile words these itself, without the system's reason; the system's words are what the user
    // knows from every other program.
    const QFileInfo folder(target.absolutePath());
    if (!folder.exists()) {
        cause_ =
            QStringLiteral("The folder %1 does not exist").arg(QDir::toNativeSeparators(folder.filePath()));
        setErrorString(cause_);
        return false;
    }
    if (target.isDir()) {
        fail(EISDIR);
        return false;
    }
    // An existing file that may not be replaced: the system says whether for want of permission or
    // because the file system is read-only.
    if (target.exists() && ::access(QFile::encodeName(fileName_).constData(), W_OK) != 0) {
        fail(errno);
        return false;
    }
    errno = 0;
    // Unbuffered: every write reaches the system at once and fails there with its reason, instead of in a
    // late flush that Qt reports without one.
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        fail(errno);
        return false;
    }
    return QIODevice::open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

bool SaveTarget::put(const char* data, qint64 size) {
    while (size > 0) {
        errno = 0;
        // A short write to a nearly full disk returns what fitted; the next attempt fails with the reason.
        const qint64 written = file_.write(data, size);
        if (written <= 0) {
            fail(errno);
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

bool SaveTarget::drain() {
    if (pending_.isEmpty()) return !failed();
    const bool ok = !failed() && put(pending_.constData(), pending_.size());
    pending_.clear();
    return ok;
}

qint64 SaveTarget::writeData(const char* data, qint64 size) {
    if (failed()) return -1;
    if (pending_.size() + size > kChunk && !drain()) return -1;
    if (size >= kChunk) return put(data, size) ? size : -1;
    pending_.append(data, qsizetype(size));
    return size;
}

qint64 SaveTarget::readData(char*, qint64) {
    return -1; // written only
}

qint64 SaveTarget::size() const {
    return std::max(file_.size(), file_.pos() + pending_.size());
}

bool SaveTarget::seek(qint64 pos) {
    if (!drain() || !file_.seek(pos)) return false;
    return QIODevice::seek(pos);
}

bool SaveTarget::commit() {
    if (!file_.isOpen()) return false;
    if (!drain()) {
        cancel();
        return false;
    }
    QIODevice::close();
    // Some file systems (network ones, or with delayed allocation) report a full disk or an exceeded quota
    // only when the data is synced. QSaveFile syncs too, but ignores the answer and commits regardless:
    // sync here, and keep the old file when the new one did not reach the disk.
    errno = 0;
    if (::fsync(file_.handle()) != 0 && errno != EINVAL && errno != EROFS) {
        fail(errno);
        cancel();
        return false;
    }
    errno = 0;
    if (!file_.commit()) {
        fail(errno);
        return false;
    }
    return true;
}

void SaveTarget::cancel() {
    pending_.clear();
    if (isOpen()) QIODevice::close();
    if (!file_.isOpen()) return;
    file_.cancelWriting();
    file_.commit(); // discards the new file after cancelWriting
}

QString saveFailureMessage(const QString& fileName, const QString& cause) {
    return QStringLiteral("Cannot save %1: %2").arg(fileName, cause);
}

} // namespace ip
