// ConnectionLock: the one lock of a participant's bus connection. The bus
// thread holds it while it processes and releases it while it waits; any
// other thread takes it to send or ask on the connection directly. Between
// two messages the bus thread lets the threads that wait for the lock go
// first, so a stream of inbound messages cannot starve a sender. Used by the
// Endpoint only, through util/mutex.h's LockGuard and ScopedUnlock. Being
// itself a lock, it is built on std::mutex directly, as util/mutex.h's
// Mutex is.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "util/thread_annotations.h"

namespace kestrel {

class CAPABILITY("mutex") ConnectionLock {
public:
    void lock() ACQUIRE();
    void unlock() RELEASE();

    // Called by the holder: returns once every thread that was waiting for
    // the lock has had it, holding it again. Returns at once when none waits.
    void letWaitingThreadsIn() REQUIRES(this);

    // Tells the analysis that the calling thread holds the lock, where it
    // cannot see the take: sd-bus runs the endpoint's callbacks inside the
    // dispatch that the endpoint's thread runs under the lock.
    void assertHeld() const ASSERT_CAPABILITY(this) {}

private:
    void noteHolder();
    bool spinningCanHelp();

    std::mutex mutex;
    std::condition_variable allPassed;  // signalled when `waiting` drops to 0
    std::atomic<int> waiting{0};
    // The CPU the holder took the lock on (-1 when unknown): a thread that
    // finds the lock taken on its own CPU knows the holder is not running.
    std::atomic<int> holderCpu{-1};
    // How many CPUs the last thread that looked may use (0 before the first
    // look; the threads of a process share one set in every usual set-up),
    // and when it looked (CLOCK_MONOTONIC_COARSE, ms).
    std::atomic<int> allowedCpus{0};
    std::atomic<int64_t> allowedCheckedMs{0};
};

}  // namespace kestrel
