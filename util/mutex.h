// Mutex, RecursiveMutex and CondVar: the locks of Trellis and its peers,
// annotated so that clang's -Wthread-safety checks every GUARDED_BY and
// REQUIRES naming one. LockGuard holds a lock for one scope (MutexLock and
// RecursiveMutexLock name the two usual ones); ScopedUnlock lets a held lock
// go for one scope. Any thread; none of them is copied or moved.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "util/thread_annotations.h"

namespace trellis {

class CAPABILITY("mutex") Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() ACQUIRE() { mutex.lock(); }
    void unlock() RELEASE() { mutex.unlock(); }
    // True when the lock was free and is now held.
    bool tryLock() TRY_ACQUIRE(true) { return mutex.try_lock(); }

private:
    friend class CondVar;
    std::mutex mutex;
};

// A lock its holder may take again; it is free once every take is undone.
// The analysis does not follow the repeated takes: code that the checks
// should see takes it once and calls helpers that REQUIRE it.
class CAPABILITY("mutex") RecursiveMutex {
public:
    RecursiveMutex() = default;
    RecursiveMutex(const RecursiveMutex&) = delete;
    RecursiveMutex& operator=(const RecursiveMutex&) = delete;

    void lock() ACQUIRE() { mutex.lock(); }
    void unlock() RELEASE() { mutex.unlock(); }

private:
    std::recursive_mutex mutex;
};

// Takes `lock` on construction and lets it go on destruction. `Lock` is any
// capability type with lock() and unlock().
template <typename Lock>
class SCOPED_CAPABILITY LockGuard {
public:
    explicit LockGuard(Lock& lock) ACQUIRE(lock) : held(lock) { held.lock(); }
    ~LockGuard() RELEASE() { held.unlock(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

private:
    Lock& held;
};

using MutexLock = LockGuard<Mutex>;
using RecursiveMutexLock = LockGuard<RecursiveMutex>;

// Lets a held `lock` go on construction and takes it again on destruction,
// for a wait that must not hold it.
template <typename Lock>
class SCOPED_CAPABILITY ScopedUnlock {
public:
    explicit ScopedUnlock(Lock& lock) RELEASE(lock) : released(lock) { released.unlock(); }
    ~ScopedUnlock() RELEASE() { released.lock(); }
    ScopedUnlock(const ScopedUnlock&) = delete;
    ScopedUnlock& operator=(const ScopedUnlock&) = delete;

private:
    Lock& released;
};

// A condition variable used with a Mutex. A wait may wake without a signal,
// so the caller loops on its condition, which the analysis then checks
// under the lock: `while (!ready) changed.wait(mutex);`.
class CondVar {
public:
    CondVar() = default;
    CondVar(const CondVar&) = delete;
    CondVar& operator=(const CondVar&) = delete;

    // Lets `held` go while it waits and holds it again when it returns.
    void wait(Mutex& held) REQUIRES(held) {
        std::unique_lock<std::mutex> waiting(held.mutex, std::adopt_lock);
        changed.wait(waiting);
        waiting.release();
    }

    // As wait(), until `deadline` at the latest; false once it has passed.
    template <typename Clock, typename Duration>
    bool waitUntil(Mutex& held, const std::chrono::time_point<Clock, Duration>& deadline)
        REQUIRES(held) {
        std::unique_lock<std::mutex> waiting(held.mutex, std::adopt_lock);
        const bool signalled = changed.wait_until(waiting, deadline) == std::cv_status::no_timeout;
        waiting.release();
        return signalled;
    }

    void signal() { changed.notify_one(); }
    void signalAll() { changed.notify_all(); }

private:
    std::condition_variable changed;
};

}  // namespace trellis
