// The shared-memory lock. The creator (O_CREAT | O_EXCL) sizes the object,
// initialises the mutex and only then sets the initialised flag; every other
// process checks owner and mode, waits a bounded time for the size and the
// flag, and checks the header before it uses the mutex. The object is never
// unlinked: another process may hold it at any time.
#include "logging/cross_process_mutex.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <thread>

#include "util/string_utils.h"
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

constexpr uint32_t Magic = 0x544C4F47;  // "TLOG"
constexpr uint32_t LayoutVersion = 1;
constexpr uint32_t InitialisedMark = 1;
constexpr mode_t ObjectMode = 0600;
constexpr std::chrono::milliseconds PollStep{1};
// About 20 to 60 microseconds of retries before the wait sleeps.
constexpr int SpinAttempts = 256;
constexpr int PausesPerAttempt = 4;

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

SharedLockBlock* createBlock(int fd, const std::string& objectName) {
    SharedLockBlock* block = nullptr;
    if (::fchmod(fd, ObjectMode) == 0 && ::ftruncate(fd, sizeof(SharedLockBlock)) == 0) {
        block = mapBlock(fd);
    }
    if (block != nullptr && !initialiseMutex(block->mutex)) {
        unmapBlock(block);
        block = nullptr;
    }
    if (block == nullptr) {
        // Nobody could ever use a half-made object; let the next process try anew.
        ::shm_unlink(objectName.c_str());
        return nullptr;
    }
    block->magic = Magic;
    block->layoutVersion = LayoutVersion;
    initialisedFlag(*block).store(InitialisedMark, std::memory_order_release);
    return block;
}

template <typename Condition>
bool waitBounded(std::chrono::milliseconds bound, Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(PollStep);
    }
    return true;
}

bool isOwnObject(const struct stat& status) {
    return status.st_uid == ::geteuid() && (status.st_mode & 07777) == ObjectMode;
}

SharedLockBlock* openExistingBlock(int fd, std::chrono::milliseconds initialisationWait) {
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !isOwnObject(status)) return nullptr;
    const bool sized = waitBounded(initialisationWait, [&] {
        struct stat now {};
        return ::fstat(fd, &now) == 0 &&
               now.st_size >= static_cast<off_t>(sizeof(SharedLockBlock));
    });
    if (!sized) return nullptr;
    SharedLockBlock* block = mapBlock(fd);
    if (block == nullptr) return nullptr;
    const bool ready = waitBounded(initialisationWait, [&] {
        return initialisedFlag(*block).load(std::memory_order_acquire) == InitialisedMark;
    });
    if (!ready || block->magic != Magic || block->layoutVersion != LayoutVersion) {
        unmapBlock(block);
        return nullptr;
    }
    return block;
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
        case 0:
            return CrossProcessMutex::WaitResult::Acquired;
        case EOWNERDEAD:
            if (pthread_mutex_consistent(&mutex) == 0) {
                return CrossProcessMutex::WaitResult::Abandoned;
            }
            pthread_mutex_unlock(&mutex);
            return CrossProcessMutex::WaitResult::Failed;
        case ETIMEDOUT:
            return CrossProcessMutex::WaitResult::TimedOut;
        default:
            return CrossProcessMutex::WaitResult::Failed;
    }
}

}  // namespace

// Appended piece by piece: g++ 12 warns falsely (-Wrestrict) on a string
// literal added to a temporary string.
std::string CrossProcessMutex::objectName(const std::u16string& name) {
    std::string object(1, '/');
    object += trellis::StringUtils::ToUTF8(name);
    object += '.';
    object += std::to_string(::geteuid());
    return object;
}

bool CrossProcessMutex::open(const std::u16string& name) {
    if (block != nullptr) return true;
    if (name.empty() || name.find(u'/') != std::u16string::npos) return false;
    const std::string object = objectName(name);
    const trellis::UniqueFd created(
        ::shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, ObjectMode));
    if (created.get() >= 0) {
        block = createBlock(created.get(), object);
        return block != nullptr;
    }
    if (errno != EEXIST) return false;
    const trellis::UniqueFd existing(::shm_open(object.c_str(), O_RDWR | O_NOFOLLOW, 0));
    if (existing.get() < 0) return false;
    block = openExistingBlock(existing.get(), initialisationWait);
    return block != nullptr;
}

void CrossProcessMutex::close() {
    if (block != nullptr) unmapBlock(block);
    block = nullptr;
}

CrossProcessMutex::WaitResult CrossProcessMutex::wait(std::chrono::milliseconds timeout) {
    if (block == nullptr) return WaitResult::Failed;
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
    if (block != nullptr) pthread_mutex_unlock(&block->mutex);
}

}  // namespace brio
