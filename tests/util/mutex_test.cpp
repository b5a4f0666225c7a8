// The condition variable's waits and ScopedUnlock: each gives its lock up
// while another thread works and holds it again when it returns.
#include "util/mutex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace trellis {
namespace {

// These tests judge each wait and each scope of ScopedUnlock from outside, by asking a second
// thread, through heldElsewhere, whether the mutex is taken. The flag in Shared is written and
// read with the mutex held, and the waits loop on it, so a signal sent before the wait begins, or
// a wakeup without one, does not change the outcome.
struct Shared {
    Mutex mutex;
    CondVar changed;
    bool ready GUARDED_BY(mutex) = false;
};

// True when another thread finds `mutex` taken.
bool heldElsewhere(Mutex& mutex) {
    bool taken = false;
    // The question needs a thread of its own, since the caller may be the holder. The join puts
    // the write to taken before the read that returns it.
    std::thread([&] {
        if (mutex.tryLock()) {
            mutex.unlock();
        } else {
            taken = true;
        }
    }).join();
    return taken;
}

TEST(MutexTest, WaitGivesTheLockUpUntilSignalledAndHoldsItAgain) {
    Shared shared;
    std::thread signaller([&] {
        const MutexLock lock(shared.mutex);
        shared.ready = true;
        shared.changed.signalAll();
    });
    {
        const MutexLock lock(shared.mutex);
        while (!shared.ready) shared.changed.wait(shared.mutex);
        EXPECT_TRUE(heldElsewhere(shared.mutex));
    }
    signaller.join();
    EXPECT_FALSE(heldElsewhere(shared.mutex));
}

TEST(MutexTest, WaitUntilAnswersWhetherItWasSignalledBeforeTheDeadline) {
    Shared shared;
    const MutexLock lock(shared.mutex);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
    // Starts true so that the loop is entered. No thread signals in this half, so the deadline is
    // what ends it.
    bool signalled = true;
    while (signalled && !shared.ready) signalled = shared.changed.waitUntil(shared.mutex, deadline);
    EXPECT_FALSE(signalled);
    EXPECT_GE(std::chrono::steady_clock::now(), deadline);
    EXPECT_TRUE(heldElsewhere(shared.mutex));

    std::thread signaller([&] {
        const MutexLock other(shared.mutex);
        shared.ready = true;
        shared.changed.signal();
    });
    const auto far = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    signalled = true;
    while (signalled && !shared.ready) signalled = shared.changed.waitUntil(shared.mutex, far);
    EXPECT_TRUE(signalled);
    EXPECT_TRUE(shared.ready);
    // Joining with the mutex held cannot deadlock: ready was seen true under the lock, so the
    // signaller has already released it.
    signaller.join();
}

TEST(MutexTest, ScopedUnlockLetsAnotherThreadInForItsScope) {
    Shared shared;
    const MutexLock lock(shared.mutex);
    {
        const ScopedUnlock<Mutex> released(shared.mutex);
        EXPECT_FALSE(heldElsewhere(shared.mutex));
    }
    EXPECT_TRUE(heldElsewhere(shared.mutex));
}

}  // namespace
}  // namespace trellis
