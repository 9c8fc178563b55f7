#include "client.h"

#include "../codecs/bmp_reader.h"
#include "../colorprofile.h"
#include "../filebytes.h"
#include "protocol.h"
#include "slot.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QtGlobal>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>

#include <fcntl.h>
#include <linux/falloc.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ip::sandbox {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Free slots kept warm for the next picture; others give their memory back as soon as they are free.
constexpr std::size_t kWarmSlots = 2;
// How long a free slot keeps its memory.
constexpr auto kKeepWarm = 30s;
// Pixel memory made ready for a picture of unknown size: a 24-megapixel RGB32 picture and what comes with it.
constexpr std::size_t kTypicalPictureBytes = std::size_t(6000) * 4000 * 4 + (std::size_t(4) << 20);

// ---- the pool's memory

struct Slot {
    std::uint64_t id = 0;
    int fd = -1;
    const std::uint8_t* base = nullptr;
    Clock::time_point lastUse;
    bool warm = false; // holds pages
    ~Slot() {
        if (base) munmap(const_cast<std::uint8_t*>(base), kSlotBytes);
        if (fd >= 0) close(fd);
    }
};
using SlotPtr = std::shared_ptr<Slot>;

void releasePages(Slot& slot) {
    // Punched out of the file, the pages are freed even while a worker still maps the slot.
    fallocate(slot.fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, off_t(kSlotBytes));
    slot.warm = false;
}

SlotPtr makeSlot(std::uint64_t id) {
    auto slot = std::make_shared<Slot>();
    slot->id = id;
    slot->fd = memfd_create("vimar-pixels", MFD_CLOEXEC);
    if (slot->fd < 0 || ftruncate(slot->fd, off_t(kSlotBytes)) != 0) return nullptr;
    // The program only reads what a worker wrote.
    void* base = mmap(nullptr, kSlotBytes, PROT_READ, MAP_SHARED, slot->fd, 0);
    if (base == MAP_FAILED) return nullptr;
    slot->base = static_cast<const std::uint8_t*>(base);
    return slot;
}

// ---- workers

struct Worker {
    pid_t pid = -1;
    int socket = -1;
    bool ready = false;
    bool landlock = false;
};

QString decoderPath() {
    const QByteArray chosen = qgetenv("VIMAR_DECODER");
    if (!chosen.isEmpty()) return QString::fromLocal8Bit(chosen);
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    const QString dir = QFileInfo(self).absolutePath();
    for (const QString& candidate :
         {dir + QStringLiteral("/vimar-decoder"), dir + QStringLiteral("/../libexec/vimar/vimar-decoder")})
        if (QFileInfo(candidate).isExecutable()) return candidate;
#ifdef VIMAR_DECODER_BUILD_PATH
    // A program run from its build tree, where the tools and tests live apart from the decoder.
    if (QFileInfo(QStringLiteral(VIMAR_DECODER_BUILD_PATH)).isExecutable())
        return QStringLiteral(VIMAR_DECODER_BUILD_PATH);
#endif
    return dir + QStringLiteral("/vimar-decoder");
}

QString describeStatus(int status) {
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        return QStringLiteral("signal %1 (%2)").arg(sig).arg(QString::fromLocal8Bit(strsignal(sig)));
    }
    if (WIFEXITED(status)) return QStringLiteral("exit status %1").arg(WEXITSTATUS(status));
    return QStringLiteral("status %1").arg(status);
}

// Ends a worker and says how it ended.
QString reap(Worker& worker, bool kill) {
    if (worker.socket >= 0) close(worker.socket);
    worker.socket = -1;
    if (worker.pid <= 0) return QString();
    if (kill) ::kill(worker.pid, SIGKILL);
    int status = 0;
    pid_t got;
    do {
        got = waitpid(worker.pid, &status, 0);
    } while (got < 0 && errno == EINTR);
    worker.pid = -1;
    return got > 0 ? describeStatus(status) : QString();
}

bool sendRequest(int socket, const Request& request, std::initializer_list<int> fds) {
    iovec io{const_cast<Request*>(&request), sizeof request};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
    if (fds.size() > 0) {
        message.msg_control = control;
        message.msg_controllen = CMSG_SPACE(fds.size() * sizeof(int));
        cmsghdr* c = CMSG_FIRSTHDR(&message);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(fds.size() * sizeof(int));
        std::memcpy(CMSG_DATA(c), fds.begin(), fds.size() * sizeof(int));
    }
    for (;;) {
        if (sendmsg(socket, &message, MSG_NOSIGNAL) == ssize_t(sizeof request)) return true;
        if (errno != EINTR) return false;
    }
}

// Reads one reply; false when the worker has gone (or sent something that is not a reply).
bool readReply(int socket, Reply& reply) {
    for (;;) {
        const ssize_t n = recv(socket, &reply, sizeof reply, 0);
        if (n < 0 && errno == EINTR) continue;
        return n == ssize_t(sizeof reply) && reply.magic == kMagic;
    }
}

class Pool {
public:
    Pool() {
        const QByteArray inProcess = qgetenv("VIMAR_DECODE_IN_PROCESS");
        inProcess_ = !inProcess.isEmpty() && inProcess != "0";
        base_ = std::clamp(int(std::thread::hardware_concurrency()), 1, 2);
        // Workers are started, and slots given back, from one thread that lives as long as the program:
        // a worker is killed when the thread that started it ends (its parent-death signal).
        housekeeper_ = std::thread([this] { keepHouse(); });
        housekeeper_.detach();
    }

    bool inProcess() const { return inProcess_; }

    void start() {
        std::unique_lock lock(mutex_);
        while (running_ < base_)
            spawnLocked(lock);
    }

    // ---- workers

    // A started worker for the calling thread: an idle one, a new one while there are fewer than the
    // pool's number, or (for a thread that already holds one, e.g. an Open inside a progress report of
    // another) an extra one that ends when it is given back. Null when none could start (`error` says why).
    std::unique_ptr<Worker> acquire(QString& error) {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (!idle_.empty()) {
                // The worker given back last: its caches still hold the readers' tables and buffers, and
                // its core likely still holds its pages. Taking turns made a page of thumbnails 10 % slower.
                std::unique_ptr<Worker> worker = std::move(idle_.back());
                idle_.pop_back();
                lock.unlock();
                if (waitReady(*worker)) {
                    lock.lock();
                    startError_.clear();
                    return worker;
                }
                const QString how = reap(*worker, true);
                lock.lock();
                --running_;
                freed_.notify_all();
                error = startFailure(how);
                return nullptr;
            }
            if (running_ < base_ || tHeld > 0) {
                spawnLocked(lock);
                if (!startError_.isEmpty() && idle_.empty()) {
                    error = startError_;
                    return nullptr;
                }
                continue;
            }
            freed_.wait(lock);
        }
    }

    void release(std::unique_ptr<Worker> worker, bool healthy) {
        std::unique_lock lock(mutex_);
        if (healthy && running_ <= base_) {
            idle_.push_back(std::move(worker));
        } else {
            --running_;
            lock.unlock();
            reap(*worker, true);
            lock.lock();
        }
        freed_.notify_all();
    }

    // A worker that has crashed or was killed (and reaped): gone; the next request starts another.
    void lost(std::unique_ptr<Worker>) {
        std::lock_guard lock(mutex_);
        --running_;
        freed_.notify_all();
    }

    // Asks every idle worker to fault `bytes` of `slot` into its own mapping, so that whichever of them
    // reads the next picture writes into pages that exist and are mapped. The workers do it in their own
    // time; a request sent meanwhile waits behind it. False when no worker was idle.
    bool warmIdle(const SlotPtr& slot, std::size_t bytes) {
        std::deque<std::unique_ptr<Worker>> taken;
        {
            std::lock_guard lock(mutex_);
            taken.swap(idle_);
        }
        bool sent = false;
        Request request;
        request.kind = Kind::Warm;
        request.slotId = slot->id;
        request.slotBytes = kSlotBytes;
        request.warmBytes = bytes;
        for (auto& worker : taken)
            if (waitReady(*worker) && sendRequest(worker->socket, request, {slot->fd})) sent = true;
        std::lock_guard lock(mutex_);
        for (auto& worker : taken)
            idle_.push_back(std::move(worker));
        freed_.notify_all();
        return sent;
    }

    std::vector<pid_t> pids() {
        std::lock_guard lock(mutex_);
        std::vector<pid_t> result;
        for (const auto& w : idle_)
            if (waitReady(*w)) result.push_back(w->pid);
        return result;
    }

    // ---- slots

    SlotPtr takeSlot() {
        std::lock_guard lock(mutex_);
        if (!free_.empty()) {
            // The most recently used is the warmest.
            SlotPtr slot = std::move(free_.back());
            free_.pop_back();
            return slot;
        }
        return makeSlot(++slotIds_);
    }

    void giveBack(SlotPtr slot) {
        std::lock_guard lock(mutex_);
        slot->lastUse = Clock::now();
        free_.push_back(std::move(slot));
        // Beyond the few kept warm, a freed slot is dropped, its pages with it.
        while (free_.size() > kWarmSlots) {
            releasePages(*free_.front());
            free_.erase(free_.begin());
        }
    }

    void trim(bool all) {
        std::lock_guard lock(mutex_);
        const auto now = Clock::now();
        for (SlotPtr& slot : free_)
            if (slot->warm && (all || now - slot->lastUse > kKeepWarm)) releasePages(*slot);
    }

    std::size_t pooledBytes() {
        std::lock_guard lock(mutex_);
        std::size_t total = 0;
        for (const SlotPtr& slot : free_) {
            struct stat st {};
            if (fstat(slot->fd, &st) == 0) total += std::size_t(st.st_blocks) * 512;
        }
        return total;
    }

    // ---- files that crashed a worker, answered at once rather than tried again

    using FileId = std::tuple<dev_t, ino_t, off_t, std::int64_t>;
    bool knownFailure(const FileId& id, QString& error) {
        std::lock_guard lock(mutex_);
        const auto it = failed_.find(id);
        if (it == failed_.end()) return false;
        error = it->second;
        return true;
    }
    void rememberFailure(const FileId& id, const QString& error) {
        std::lock_guard lock(mutex_);
        failed_[id] = error;
    }

    int budgetBase = 0; // tests only; milliseconds

private:
    static inline thread_local int tHeld = 0;
    friend struct Held;

    QString startFailure(const QString& how) {
        startError_ =
            QStringLiteral("The picture decoder %1 could not be started (%2). To read pictures inside "
                           "the program instead, start it with VIMAR_DECODE_IN_PROCESS=1.")
                .arg(decoderPath(), how);
        if (!warned_) {
            qWarning("%s", qPrintable(startError_));
            warned_ = true;
        }
        return startError_;
    }

    // Called with the lock held; the housekeeper does the spawn.
    void spawnLocked(std::unique_lock<std::mutex>& lock) {
        ++running_;
        spawnRequests_++;
        house_.notify_all();
        const std::uint64_t wanted = spawnRequests_;
        freed_.wait(lock, [&] { return spawnsDone_ >= wanted; });
    }

    // In the housekeeper, with the lock held.
    void spawnOne(std::unique_lock<std::mutex>& lock) {
        const QByteArray path = decoderPath().toLocal8Bit();
        lock.unlock();
        auto worker = std::make_unique<Worker>();
        QString error;
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
            error = QString::fromLocal8Bit(strerror(errno));
        } else {
            // The worker's end must not already be the number it is to have, or dup2 would keep its
            // close-on-exec flag.
            const int childEnd = fcntl(pair[1], F_DUPFD_CLOEXEC, kSocketFd + 1);
            close(pair[1]);
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_adddup2(&actions, childEnd, kSocketFd);
            posix_spawn_file_actions_addclosefrom_np(&actions, kSocketFd + 1);
            char* argv[] = {const_cast<char*>(path.constData()), nullptr};
            pid_t pid = -1;
            const int rc = posix_spawn(&pid, path.constData(), &actions, nullptr, argv, environ);
            posix_spawn_file_actions_destroy(&actions);
            close(childEnd);
            if (rc != 0) {
                close(pair[0]);
                error = QString::fromLocal8Bit(strerror(rc));
            } else {
                worker->pid = pid;
                worker->socket = pair[0];
            }
        }
        lock.lock();
        if (worker->pid > 0) {
            idle_.push_back(std::move(worker));
        } else {
            --running_;
            startFailure(error);
        }
    }

    // A new worker's first word is that it is set up and filtered.
    static bool waitReady(Worker& worker) {
        if (worker.ready) return true;
        pollfd p{worker.socket, POLLIN, 0};
        if (poll(&p, 1, 20000) != 1) return false;
        Reply reply;
        if (!readReply(worker.socket, reply) || reply.kind != Kind::Ready) return false;
        worker.ready = true;
        worker.landlock = reply.percent == 1;
        return true;
    }

    void keepHouse() {
        std::unique_lock lock(mutex_);
        for (;;) {
            house_.wait_for(lock, 5s, [this] { return spawnsDone_ < spawnRequests_; });
            while (spawnsDone_ < spawnRequests_) {
                spawnOne(lock);
                ++spawnsDone_;
                freed_.notify_all();
            }
            const auto now = Clock::now();
            for (SlotPtr& slot : free_)
                if (slot->warm && now - slot->lastUse > kKeepWarm) releasePages(*slot);
        }
    }

    bool inProcess_ = false;
    int base_ = 2;
    std::mutex mutex_;
    std::condition_variable freed_, house_;
    std::thread housekeeper_;
    std::deque<std::unique_ptr<Worker>> idle_;
    int running_ = 0;
    std::uint64_t spawnRequests_ = 0, spawnsDone_ = 0;
    QString startError_;
    bool warned_ = false;
    std::vector<SlotPtr> free_;
    std::uint64_t slotIds_ = 0;
    std::map<FileId, QString> failed_;
};

Pool& pool() {
    // Never destroyed: pictures may hold slots until the very end.
    static Pool* instance = new Pool;
    return *instance;
}

// Marks the calling thread as holding a worker while it waits for one.
struct Held {
    Held() { ++Pool::tHeld; }
    ~Held() { --Pool::tHeld; }
};

// ---- checking what came back

bool rangeInSlot(std::uint64_t offset, std::uint64_t bytes) {
    return offset <= kSlotBytes && bytes <= kSlotBytes - offset;
}

int depthOf(int format) {
    switch (QImage::Format(format)) {
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
        return 1;
    case QImage::Format_Indexed8:
    case QImage::Format_Grayscale8:
        return 8;
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
        return 32;
    default:
        return 0; // no reader makes any other
    }
}

bool placedValid(const PlacedImage& p) {
    const int depth = depthOf(p.format);
    if (depth == 0 || p.width <= 0 || p.height <= 0 || p.width > kMaxSide || p.height > kMaxSide)
        return false;
    if (std::int64_t(p.width) * p.height > kMaxPixels) return false;
    const std::int64_t minStride = (std::int64_t(p.width) * depth + 7) / 8;
    if (p.stride < minStride || p.stride % 4 != 0 || p.stride > minStride + 64) return false;
    if (!rangeInSlot(p.offset, std::uint64_t(p.stride) * std::uint64_t(p.height))) return false;
    if (p.offset % 4 != 0) return false;
    if (depth <= 8) {
        const std::uint32_t most = depth == 1 ? 2 : 256;
        if (p.colorCount > most || !rangeInSlot(p.colorTableOffset, std::uint64_t(p.colorCount) * 4))
            return false;
    }
    return true;
}

void releaseSlotRef(void* info) {
    auto* slot = static_cast<SlotPtr*>(info);
    pool().giveBack(std::move(*slot));
    delete slot;
}

// The picture a worker placed in `slot`. A true-colour picture is the slot itself, read-only (any value of
// its pixels is a valid colour, so nothing a worker could still write there breaks the program); the slot
// returns to the pool when the last copy of the picture goes. A palette picture is copied out and each
// index checked against its table, which must hold after the check.
QImage pictureFrom(const SlotPtr& slot, const PlacedImage& p, bool copy) {
    if (!placedValid(p)) return QImage();
    const std::uint8_t* pixels = slot->base + p.offset;
    const auto format = QImage::Format(p.format);
    if (depthOf(p.format) == 32 || format == QImage::Format_Grayscale8) {
        if (copy) return QImage(pixels, p.width, p.height, p.stride, format).copy();
        return QImage(pixels, p.width, p.height, p.stride, format, releaseSlotRef, new SlotPtr(slot));
    }
    QImage image = QImage(pixels, p.width, p.height, p.stride, format).copy();
    if (image.isNull()) return image;
    QList<QRgb> table(p.colorCount);
    std::memcpy(table.data(), slot->base + p.colorTableOffset, std::size_t(p.colorCount) * 4);
    if (format == QImage::Format_Indexed8) {
        const int count = int(table.size());
        for (int y = 0; y < image.height(); ++y) {
            uchar* row = image.scanLine(y);
            for (int x = 0; x < image.width(); ++x)
                if (row[x] >= count) row[x] = 0;
        }
        if (table.isEmpty()) table.push_back(qRgb(0, 0, 0));
    } else {
        while (table.size() < 2)
            table.push_back(table.isEmpty() ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
    }
    image.setColorTable(table);
    return image;
}

QString textFrom(const SlotPtr& slot, const Placed& placed) {
    if (placed.bytes == 0 || placed.bytes % 2 != 0 || placed.bytes > (1 << 16) ||
        !rangeInSlot(placed.offset, placed.bytes))
        return QString();
    return QString(reinterpret_cast<const QChar*>(slot->base + placed.offset), qsizetype(placed.bytes / 2));
}

// ---- one request

struct Outcome {
    bool answered = false; // `reply` holds the worker's result
    Reply reply;
    QString failure; // when not answered: what happened to the worker
};

std::chrono::milliseconds budgetFor(std::uint64_t fileBytes, std::int64_t pixels) {
    if (pool().budgetBase > 0) return std::chrono::milliseconds(pool().budgetBase);
    // Far above what any real file takes (a 24-megapixel JPEG decodes in a tenth of a second): only a reader
    // that has lost its way reaches it.
    return std::chrono::milliseconds(10000 + std::int64_t(fileBytes >> 20) * 1000 + (pixels >> 20) * 1000);
}

Outcome run(Request request, int fileFd, std::uint64_t fileBytes, const SlotPtr& slot,
            const ProgressFn& progress, const std::atomic<bool>* stop) {
    Outcome outcome;
    QString error;
    std::unique_ptr<Worker> worker = pool().acquire(error);
    if (!worker) {
        outcome.failure = error;
        return outcome;
    }
    const Held held; // from here, a request this thread makes while this one runs takes an extra worker
    request.slotId = slot->id;
    request.slotBytes = kSlotBytes;
    request.reportProgress = progress ? 1 : 0;
    if (!sendRequest(worker->socket, request, {fileFd, slot->fd})) {
        // Gone while idle: not this file's doing, so the request goes to a fresh worker once.
        reap(*worker, true);
        pool().lost(std::move(worker));
        worker = pool().acquire(error);
        if (!worker || !sendRequest(worker->socket, request, {fileFd, slot->fd})) {
            outcome.failure = worker ? QStringLiteral("the decoder could not be reached") : error;
            if (worker) pool().release(std::move(worker), false);
            return outcome;
        }
    }
    auto deadline = Clock::now() + budgetFor(fileBytes, 0);
    bool cancelSent = false;
    const auto cancel = [&] {
        if (cancelSent) return;
        Request c;
        c.kind = Kind::Cancel;
        sendRequest(worker->socket, c, {});
        cancelSent = true;
    };
    for (;;) {
        if (stop && stop->load(std::memory_order_relaxed)) cancel();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            reap(*worker, true);
            pool().lost(std::move(worker));
            outcome.failure = QStringLiteral("reading it took too long");
            return outcome;
        }
        pollfd p{worker->socket, POLLIN, 0};
        const int ready = poll(&p, 1, int(std::min<std::int64_t>(left.count(), stop ? 50 : 1000)));
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        Reply reply;
        if (!readReply(worker->socket, reply)) break;
        if (reply.kind == Kind::Progress) {
            // Time the program spends in its own report (a redraw, a nested event loop) is not the worker's.
            const auto before = Clock::now();
            // Once asked to stop, the caller hears no more: reports already on their way are dropped.
            if (progress && !cancelSent && progress(std::clamp(reply.percent, 0, 100))) cancel();
            deadline += Clock::now() - before;
        } else if (reply.kind == Kind::Size) {
            deadline +=
                budgetFor(0, std::int64_t(std::max(0, reply.fileWidth)) * std::max(0, reply.fileHeight)) -
                budgetFor(0, 0);
        } else if (reply.kind == Kind::Result) {
            outcome.answered = true;
            outcome.reply = reply;
            pool().release(std::move(worker), true);
            return outcome;
        }
    }
    const QString how = reap(*worker, false);
    pool().lost(std::move(worker));
    outcome.failure = QStringLiteral("the decoder stopped on %1").arg(how);
    return outcome;
}

Pool::FileId fileIdOf(int fd, std::uint64_t& size) {
    struct stat st {};
    fstat(fd, &st);
    size = std::uint64_t(std::max<off_t>(0, st.st_size));
    return {st.st_dev, st.st_ino, st.st_size,
            std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

QString failureMessage(const QString& what) {
    return QStringLiteral("Cannot read the picture: %1").arg(what);
}

int codecIndex(const Codec* codec) {
    const auto all = codecs();
    for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i] == codec) return int(i);
    return -1;
}

} // namespace

bool decodesInWorkers() {
    return !pool().inProcess();
}

void start() {
    if (decodesInWorkers()) pool().start();
}

namespace {

std::atomic<std::size_t> gLastPictureBytes{0};

Decoded decodeInWorker(const Codec* codec, const FileBytes& file, const DecodeOptions& options) {
    Decoded result;
    const int fd = file.handle();
    std::uint64_t fileBytes = 0;
    const Pool::FileId id = fileIdOf(fd, fileBytes);
    if (pool().knownFailure(id, result.error)) return result;
    SlotPtr slot = pool().takeSlot();
    if (!slot) {
        result.error = failureMessage(QStringLiteral("no memory for its pixels"));
        return result;
    }
    Request request;
    request.kind = Kind::Decode;
    request.codec = codec ? std::uint32_t(codecIndex(codec)) : 0;
    request.platformBitmap = codec ? 0 : 1;
    request.tiffPage = options.tiffPage;
    const Outcome outcome = run(request, fd, fileBytes, slot, options.progress, nullptr);
    if (!outcome.answered) {
        result.error = failureMessage(outcome.failure);
        if (outcome.failure.startsWith(QStringLiteral("the decoder stopped")) ||
            outcome.failure.startsWith(QStringLiteral("reading it took")))
            pool().rememberFailure(id, result.error);
        pool().giveBack(slot);
        return result;
    }
    const Reply& r = outcome.reply;
    slot->warm = true;
    if (r.untaken) {
        result.error = QStringLiteral("Cannot read file: the decoder could not take it");
        pool().giveBack(slot);
        return result;
    }
    result.fileWidth = r.fileWidth;
    result.fileHeight = r.fileHeight;
    result.cancelled = r.cancelled != 0;
    result.error = textFrom(slot, r.error);
    if (r.iccProfile.bytes > 0 && r.iccProfile.bytes <= kMaxIccProfileBytes &&
        rangeInSlot(r.iccProfile.offset, r.iccProfile.bytes))
        result.iccProfile = QByteArray(reinterpret_cast<const char*>(slot->base + r.iccProfile.offset),
                                       qsizetype(r.iccProfile.bytes));
    result.image = pictureFrom(slot, r.image, false);
    if (!result.image.isNull()) {
        gLastPictureBytes = std::size_t(result.image.sizeInBytes());
        if (!result.iccProfile.isEmpty()) setIccProfile(result.image, result.iccProfile);
    } else if (r.image.width != 0 && result.error.isEmpty()) {
        result.error = failureMessage(QStringLiteral("the decoder gave back a picture that does not fit"));
    }
    // A picture over the slot gives it back when its last copy goes; a copied one (or none) frees it now.
    const std::uint8_t* bits = result.image.constBits();
    if (!bits || bits < slot->base || bits >= slot->base + kSlotBytes) pool().giveBack(slot);
    return result;
}

} // namespace

Decoded decodeFile(const Codec& codec, const FileBytes& file, const DecodeOptions& options) {
    if (!decodesInWorkers() || options.rows || options.reduceFor.isValid())
        return codec.decode(file.bytes(), options);
    return decodeInWorker(&codec, file, options);
}

Decoded decodePlatformBitmap(const FileBytes& file) {
    if (!decodesInWorkers()) return bmp::decodeNative(file.bytes());
    return decodeInWorker(nullptr, file, {});
}

ReducedPicture reduce(const QString& path, ThumbnailSource source, QSize cell, const std::atomic<bool>* stop,
                      bool wantLarge) {
    ReducedPicture result;
    try {
        FileBytes file;
        const Codec* codec = nullptr;
        if (!openForReduction(path, source, file, codec, result.error)) return result;
        const int fd = file.handle();
        std::uint64_t fileBytes = 0;
        const Pool::FileId id = fileIdOf(fd, fileBytes);
        QString known;
        if (pool().knownFailure(id, known)) {
            result.refused = true;
            return result;
        }
        SlotPtr slot = pool().takeSlot();
        if (!slot) return result;
        Request request;
        request.kind = Kind::Reduce;
        request.codec = codec ? std::uint32_t(codecIndex(codec)) : 0;
        request.platformBitmap = codec ? 0 : 1;
        request.cellWidth = cell.width();
        request.cellHeight = cell.height();
        request.wantLarge = wantLarge ? 1 : 0;
        const Outcome outcome = run(request, fd, fileBytes, slot, {}, stop);
        if (outcome.answered && !outcome.reply.untaken) {
            const Reply& r = outcome.reply;
            slot->warm = true;
            result.fileWidth = r.fileWidth;
            result.fileHeight = r.fileHeight;
            result.complete = r.complete != 0;
            result.refused = r.refused != 0;
            result.image = pictureFrom(slot, r.image, true);
            result.large = pictureFrom(slot, r.large, true);
            result.error = textFrom(slot, r.bitmapError);
        } else if (!outcome.answered) {
            // Shown as a cell that could not be read, like any file the readers refuse.
            result.refused = true;
            if (outcome.failure.startsWith(QStringLiteral("the decoder stopped")) ||
                outcome.failure.startsWith(QStringLiteral("reading it took")))
                pool().rememberFailure(id, failureMessage(outcome.failure));
            if (source == ThumbnailSource::PlatformBitmap)
                result.error = QStringLiteral("Bitmap image is not valid");
        }
        pool().giveBack(std::move(slot));
    } catch (...) {
        result = ReducedPicture();
    }
    return result;
}

void prepareForPicture(std::size_t bytes) {
    if (!decodesInWorkers()) return;
    // Before the first picture, room for a camera's: a 24-megapixel photo is what people open most often
    // among the large ones, and a smaller picture fits in the same pages.
    if (bytes == 0) bytes = std::max<std::size_t>(gLastPictureBytes, kTypicalPictureBytes);
    bytes = std::min(bytes, kSlotBytes);
    // Off the caller's thread: the dialog shows at once and the pages are made while the user looks.
    std::thread([bytes] {
        SlotPtr slot = pool().takeSlot();
        if (!slot) return;
        // Made and mapped by the workers themselves: a page that exists but is not yet in a worker's page
        // tables still costs a fault when the reader first writes it. With every worker busy, the pages are
        // at least made here.
        if (!pool().warmIdle(slot, bytes)) fallocate(slot->fd, 0, 0, off_t(bytes));
        slot->warm = true;
        pool().giveBack(std::move(slot));
    }).detach();
}

std::vector<pid_t> workerPids() {
    return pool().pids();
}

void setTimeBudgetForTesting(int baseMilliseconds) {
    pool().budgetBase = baseMilliseconds;
}

std::size_t pooledBytes() {
    return pool().pooledBytes();
}

void trimNow() {
    pool().trim(true);
}

} // namespace ip::sandbox
