// ConnectionLock: the one lock of a participant's bus connection. The bus
// thread holds it while it processes and releases it while it waits; any
// other thread takes it to send or ask on the connection directly. Between
// two messages the bus thread lets the threads that wait for the lock go
// first, so a stream of inbound messages cannot starve a sender. Used by the
// Endpoint only; a BasicLockable, so std::lock_guard and std::unique_lock
// work with it.
#pragma once

#include <atomic>
#include <condition_variable>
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

private:
    std::mutex mutex;
    std::condition_variable allPassed;  // signalled when `waiting` drops to 0
    std::atomic<int> waiting{0};
};

}  // namespace kestrel
