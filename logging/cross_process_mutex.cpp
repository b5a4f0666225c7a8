// The lock file. A creator makes it under a temporary name beside the final
// one, writes it whole (so that no page of the mapping lies beyond what the
// disk holds: a full disk fails the write, never a later store), initialises
// the mutex, sets the initialised flag and only then renames it into place
// without replacing; a creator that loses that race maps the winner's. So a
// lock file found at its name is whole, and one with a wrong header cannot
// become right in place: after one bounded wait, in which another process
// may replace it, it is replaced the same way. The replacement is made under
// a flock of the broken file, and only while the name still holds that file,
// so that processes which found the same broken file never put two locks in
// its place. That flock guards the replacement only; the lock is the pthread
// mutex, which (unlike a file lock) also excludes this process's own threads.
// The file is never removed: another process may hold it at any time.
//
// A file cut short after it was mapped (truncated by a process of the same
// user: no other user can reach the folder) would raise SIGBUS at the next
// touch of the mapping. So before each wait the file's size and header are
// checked (one fstat and the header's words): a file found short or with a
// wrong header is a broken lock, repaired as open does (one bounded wait,
// then the replacement, or the replacement another process made meanwhile).
// The whole file is mapped at the same address (MAP_FIXED) and under the same
// descriptor number (dup3), so that other threads, which read both without a
// lock, only ever see the old lock or the new one.
//
// What remains is a truncation while a record uses the lock: after its check
// and before its release (the pthread calls, the hold: one write, at times a
// roll or a header), or while a waiter sleeps in pthread_mutex_timedlock;
// that still raises SIGBUS. A process between records (the usual case) is
// never there; one that logs flat out, its file cut every 10 ms, died of
// about one cut in 400. A second check before the release cost a second
// system call per record and showed no gain; no check can close the window,
// since the file can be cut just after any check. It is accepted because only
// this user's own processes can cut the file, and they can end this process
// by simpler means anyway.
#include "logging/cross_process_mutex.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <thread>

#include "util/mutex.h"
#include "util/unique_fd.h"

namespace brio {

struct SharedLockBlock {
    uint32_t magic;
    uint32_t layoutVersion;
    uint32_t initialised;  // read and written atomically only
    uint32_t reserved;
    pthread_mutex_t mutex;
};

namespace {

using trellis::UniqueFd;
using Clock = std::chrono::steady_clock;

constexpr uint32_t Magic = 0x544C4F47;  // "TLOG"
constexpr uint32_t LayoutVersion = 1;
constexpr uint32_t InitialisedMark = 1;
constexpr mode_t FileMode = 0600;
constexpr std::chrono::milliseconds PollStep{5};
// How long open goes on trying at the least, whatever the wait for a broken
// file: a creator that lost the race opens the winner's file once more.
constexpr std::chrono::milliseconds MinimumTries{100};
// About 20 to 60 microseconds of retries before the wait sleeps.
constexpr int SpinAttempts = 256;
constexpr int PausesPerAttempt = 4;

std::string errnoText(int code) {
    char buffer[128];
    return strerror_r(code, buffer, sizeof buffer);
}

std::atomic_ref<uint32_t> initialisedFlag(SharedLockBlock& block) {
    return std::atomic_ref<uint32_t>(block.initialised);
}

SharedLockBlock* mapBlock(int fd) {
    void* address =
        ::mmap(nullptr, sizeof(SharedLockBlock), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return address == MAP_FAILED ? nullptr : static_cast<SharedLockBlock*>(address);
}

void unmapBlock(SharedLockBlock* block) { ::munmap(block, sizeof(SharedLockBlock)); }

bool initialiseMutex(pthread_mutex_t& mutex) {
    pthread_mutexattr_t attributes;
    if (pthread_mutexattr_init(&attributes) != 0) return false;
    const bool configured =
        pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED) == 0 &&
        pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST) == 0 &&
        pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE) == 0;
    const bool initialised = configured && pthread_mutex_init(&mutex, &attributes) == 0;
    pthread_mutexattr_destroy(&attributes);
    return initialised;
}

bool writeWhole(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t done = ::write(fd, bytes, size);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        bytes += done;
        size -= static_cast<std::size_t>(done);
    }
    return true;
}

int moveWithoutReplacing(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL) return -1;
    // A file system without the no-replace form: a hard link never replaces.
    if (::link(from.c_str(), to.c_str()) != 0) return -1;
    ::unlink(from.c_str());
    return 0;
}

enum class Placement { Placed, Taken, Failed };

// A whole lock file, open and mapped.
struct OpenedLock {
    UniqueFd file;
    SharedLockBlock* block = nullptr;
};

// Makes a whole, initialised lock file under a temporary name beside `path`
// and moves it to `path`: in place of what is there when `replace`, else
// only when nothing is (Taken otherwise). Placed: `placed` holds it.
Placement placeNewLock(const std::string& path, bool replace, OpenedLock& placed,
                       std::string& why) {
    std::string temporary = path + ".XXXXXX";
    UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd.valid()) {
        why = "cannot be created: " + errnoText(errno);
        return Placement::Failed;
    }
    const SharedLockBlock zeros{};
    SharedLockBlock* block = nullptr;
    if (::fchmod(fd.get(), FileMode) == 0 && writeWhole(fd.get(), &zeros, sizeof zeros)) {
        block = mapBlock(fd.get());
    }
    if (block != nullptr && !initialiseMutex(block->mutex)) {
        unmapBlock(block);
        block = nullptr;
        errno = EINVAL;
    }
    if (block == nullptr) {
        why = "cannot be created: " + errnoText(errno);
        ::unlink(temporary.c_str());
        return Placement::Failed;
    }
    block->magic = Magic;
    block->layoutVersion = LayoutVersion;
    initialisedFlag(*block).store(InitialisedMark, std::memory_order_release);
    const int moved =
        replace ? ::rename(temporary.c_str(), path.c_str()) : moveWithoutReplacing(temporary, path);
    if (moved != 0) {
        const int error = errno;
        unmapBlock(block);
        ::unlink(temporary.c_str());
        if (!replace && error == EEXIST) return Placement::Taken;
        why = "cannot be put in place: " + errnoText(error);
        return Placement::Failed;
    }
    placed.block = block;
    placed.file = std::move(fd);
    return Placement::Placed;
}

bool isWhole(const struct stat& status) {
    return status.st_size >= static_cast<off_t>(sizeof(SharedLockBlock));
}

bool headerIsRight(SharedLockBlock& block) {
    return initialisedFlag(block).load(std::memory_order_acquire) == InitialisedMark &&
           block.magic == Magic && block.layoutVersion == LayoutVersion;
}

// The mapped block when the file is whole and its header right.
SharedLockBlock* mapIfWhole(int fd, const struct stat& status) {
    if (!isWhole(status)) return nullptr;
    SharedLockBlock* block = mapBlock(fd);
    if (block == nullptr) return nullptr;
    if (!headerIsRight(*block)) {
        unmapBlock(block);
        return nullptr;
    }
    return block;
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

enum class Repair { Replaced, Elsewhere, Failed };

// Replaces the broken lock file open as `fd` (found as `broken`) at `path`.
// Elsewhere: another process is replacing it, or has done so already.
Repair replaceBroken(int fd, const struct stat& broken, const std::string& path, OpenedLock& placed,
                     std::string& why) {
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK || errno == EINTR) return Repair::Elsewhere;
        why = "has a wrong header and cannot be replaced: " + errnoText(errno);
        return Repair::Failed;
    }
    struct stat current {};
    if (::lstat(path.c_str(), &current) != 0 || !sameFile(current, broken)) {
        return Repair::Elsewhere;
    }
    return placeNewLock(path, true, placed, why) == Placement::Placed ? Repair::Replaced
                                                                      : Repair::Failed;
}

// Reads the owner word of glibc's mutex without writing it, so that waiters
// spinning on a taken lock leave its cache line to the holder. Only a live
// owner's thread id counts: a lock whose owner died (the kernel clears the id
// and sets FUTEX_OWNER_DIED) is tried at once, and the try reports it
// abandoned.
bool looksTaken(pthread_mutex_t& mutex) {
    const int word = __atomic_load_n(&mutex.__data.__lock, __ATOMIC_RELAXED);
    return (static_cast<unsigned>(word) & FUTEX_TID_MASK) != 0;
}

void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

timespec deadlineAfter(std::chrono::milliseconds timeout) {
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    const auto total = std::chrono::nanoseconds(deadline.tv_nsec) + timeout;
    deadline.tv_sec += std::chrono::duration_cast<std::chrono::seconds>(total).count();
    deadline.tv_nsec = (total % std::chrono::seconds(1)).count();
    return deadline;
}

CrossProcessMutex::WaitResult resultOf(int code, pthread_mutex_t& mutex) {
    switch (code) {
        case 0: return CrossProcessMutex::WaitResult::Acquired;
        case EOWNERDEAD:
            if (pthread_mutex_consistent(&mutex) == 0) {
                return CrossProcessMutex::WaitResult::Abandoned;
            }
            pthread_mutex_unlock(&mutex);
            return CrossProcessMutex::WaitResult::Failed;
        case ETIMEDOUT: return CrossProcessMutex::WaitResult::TimedOut;
        default: return CrossProcessMutex::WaitResult::Failed;
    }
}

// Why an existing lock file could not be opened: most often it is another
// user's.
std::string openFailure(const std::string& path, int error) {
    struct stat status {};
    if (error == EACCES && ::lstat(path.c_str(), &status) == 0 && status.st_uid != ::geteuid()) {
        return "belongs to another user";
    }
    return "cannot be opened: " + errnoText(error);
}

std::string modeText(mode_t mode) {
    char text[16];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// The whole lock file at `path`, made when it is missing; one with a wrong
// header replaced after one wait of `brokenWait`. False, `why` saying why,
// when there is none to have.
bool openWholeLock(const std::string& path, std::chrono::milliseconds brokenWait,
                   OpenedLock& opened, std::string& why) {
    // Twice the wait: the wait itself, then the replacement, which may have
    // to let another process finish its own first.
    const Clock::time_point giveUp =
        Clock::now() + std::max<std::chrono::milliseconds>(2 * brokenWait, MinimumTries);
    std::optional<Clock::time_point> brokenSince;
    const auto fail = [&why](const std::string& text) {
        why = text;
        return false;
    };
    for (bool first = true;; first = false) {
        if (!first && Clock::now() >= giveUp) {
            return fail(brokenSince ? "has a wrong header and could not be replaced"
                                    : "kept changing while it was opened");
        }
        UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
        if (!fd.valid()) {
            if (errno == ELOOP) return fail("is a symbolic link");
            if (errno == EISDIR) return fail("is not a regular file");
            if (errno != ENOENT) return fail(openFailure(path, errno));
            const Placement placed = placeNewLock(path, false, opened, why);
            if (placed == Placement::Placed) return true;
            if (placed == Placement::Failed) return false;
            continue;  // another process placed its lock first: use that one
        }
        struct stat status {};
        if (::fstat(fd.get(), &status) != 0) return fail("cannot be read: " + errnoText(errno));
        if (!S_ISREG(status.st_mode)) return fail("is not a regular file");
        if (status.st_uid != ::geteuid()) return fail("belongs to another user");
        if ((status.st_mode & 07777) != FileMode) {
            return fail("has mode " + modeText(status.st_mode) + ", not 0600");
        }
        if (SharedLockBlock* const block = mapIfWhole(fd.get(), status); block != nullptr) {
            opened.block = block;
            opened.file = std::move(fd);
            return true;
        }
        const Clock::time_point now = Clock::now();
        if (!brokenSince) brokenSince = now;
        if (now - *brokenSince >= brokenWait) {
            const Repair repaired = replaceBroken(fd.get(), status, path, opened, why);
            if (repaired == Repair::Replaced) return true;
            if (repaired == Repair::Failed) return false;
        }
        std::this_thread::sleep_for(PollStep);
    }
}

}  // namespace

bool CrossProcessMutex::open(const std::string& path) {
    if (block != nullptr) return true;
    failureText.clear();
    OpenedLock opened;
    if (!openWholeLock(path, brokenObjectWait, opened, failureText)) return false;
    block = opened.block;
    file = std::move(opened.file);
    lockPath = path;
    unusable.store(false, std::memory_order_relaxed);
    return true;
}

void CrossProcessMutex::close() {
    if (block != nullptr) unmapBlock(block);
    block = nullptr;
    file = UniqueFd();
}

bool CrossProcessMutex::lockFileIsWhole() const {
    struct stat status {};
    return ::fstat(file.get(), &status) == 0 && isWhole(status) && headerIsRight(*block);
}

// Under `repairing`, so that threads which found the same broken file repair
// it once; the others find it whole when they get their turn.
bool CrossProcessMutex::repairLockFile() {
    const trellis::MutexLock held(repairing);
    if (unusable.load(std::memory_order_relaxed)) return false;
    if (lockFileIsWhole()) return true;
    OpenedLock opened;
    std::string why;
    if (!openWholeLock(lockPath, brokenObjectWait, opened, why)) return false;
    // The new file's mapping takes the old one's place, then its descriptor
    // the old one's number: a thread that still sees the old descriptor finds
    // the file short and comes here, where it finds it whole.
    void* const moved = ::mmap(block, sizeof(SharedLockBlock), PROT_READ | PROT_WRITE,
                               MAP_SHARED | MAP_FIXED, opened.file.get(), 0);
    unmapBlock(opened.block);
    if (moved != block || ::dup3(opened.file.get(), file.get(), O_CLOEXEC) < 0) {
        // Neither the old lock nor the new one can be trusted any more.
        unusable.store(true, std::memory_order_relaxed);
        return false;
    }
    return true;
}

CrossProcessMutex::WaitResult CrossProcessMutex::wait(std::chrono::milliseconds timeout) {
    if (block == nullptr || unusable.load(std::memory_order_relaxed)) return WaitResult::Failed;
    // A try only (the caller's back-off) does not wait for a repair either.
    if (!lockFileIsWhole() && (timeout.count() <= 0 || !repairLockFile())) {
        return WaitResult::Failed;
    }
    // A holder keeps the lock for about one write call: retrying a little
    // first spares most waits the sleep and the wake-up in the kernel.
    for (int attempt = 0; attempt < SpinAttempts; ++attempt) {
        if (looksTaken(block->mutex)) {
            for (int pause = 0; pause < PausesPerAttempt; ++pause) cpuRelax();
            continue;
        }
        const int code = pthread_mutex_trylock(&block->mutex);
        if (code != EBUSY) return resultOf(code, block->mutex);
    }
    const timespec deadline = deadlineAfter(timeout);
    return resultOf(pthread_mutex_timedlock(&block->mutex, &deadline), block->mutex);
}

void CrossProcessMutex::release() {
    if (block == nullptr || unusable.load(std::memory_order_relaxed)) return;
    pthread_mutex_unlock(&block->mutex);
}

}  // namespace brio
