// Where a save writes: a file beside the target, renamed over it only once complete, that remembers why a
// write failed in the system's own words. QSaveFile alone loses the reason on a short write to a nearly
// full disk and when its buffer is flushed late ("Unknown error"); a user needs "No space left on device".
#pragma once

#include <QIODevice>
#include <QSaveFile>
#include <QString>

namespace ip {

class SaveTarget : public QIODevice {
public:
    explicit SaveTarget(const QString& fileName);
    ~SaveTarget() override;

    // Opens the file beside the target for writing; false when it cannot be made (cause() says why).
    bool open();
    // Writes what is left and puts the new file in the target's place; false when anything failed since
    // opening, and then the target is as it was and nothing is left beside it.
    bool commit();
    // Drops the new file; the target stays as it was.
    void cancel();

    // Whether a write or the opening failed: the new file is then incomplete and must not be committed.
    bool failed() const { return !cause_.isEmpty(); }
    // The reason of the first failure, in the system's words where the system gave one; empty when none.
    const QString& cause() const { return cause_; }

    bool isSequential() const override { return false; }
    qint64 size() const override;
    bool seek(qint64 pos) override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 size) override;

private:
    bool drain();
    bool put(const char* data, qint64 size);
    void fail(int error);

    QString fileName_;
    QSaveFile file_;
    QByteArray pending_; // gathered small writes, so each row of a codec is not a system call of its own
    QString cause_;
};

// The one wording of a failed save, whatever the format: "Cannot save <file name>: <cause>".
QString saveFailureMessage(const QString& fileName, const QString& cause);

} // namespace ip
