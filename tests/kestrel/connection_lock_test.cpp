// The connection lock between real threads, with the process on one CPU and
// on all it may use: every take is exclusive, and a holder that keeps the
// lock and only lets waiting threads in between its work still lets a
// waiter in. Labelled "concurrency": CI runs it under ThreadSanitizer.
#include "kestrel/connection_lock.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <chrono>
#include <thread>
#include <vector>

namespace kestrel {
namespace {

// Runs the test's threads on the first allowed CPU only, or leaves them on
// all; the set is restored afterwards. Threads inherit it when created.
class ConnectionLockTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
        if (!GetParam()) return;
        cpu_set_t one;
        CPU_ZERO(&one);
        for (std::size_t cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &allowed)) {
                CPU_SET(cpu, &one);
                break;
            }
        }
        ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    }
    void TearDown() override { sched_setaffinity(0, sizeof allowed, &allowed); }

    cpu_set_t allowed{};
};

TEST_P(ConnectionLockTest, EveryTakeIsExclusive) {
    constexpr int kThreads = 4;
    constexpr int kTakes = 5000;
    ConnectionLock lock;
    int counter = 0;  // guarded by the lock; ThreadSanitizer sees any race
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int n = 0; n < kTakes; ++n) {
                lock.lock();
                ++counter;
                if (n % 16 == 0) lock.letWaitingThreadsIn();
                lock.unlock();
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(counter, kThreads * kTakes);
}

TEST_P(ConnectionLockTest, AHolderThatOnlyLetsWaitersInStillLetsAWaiterIn) {
    ConnectionLock lock;
    bool entered = false;  // guarded by the lock
    lock.lock();
    std::thread waiter([&] {
        lock.lock();
        entered = true;
        lock.unlock();
    });
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!entered && std::chrono::steady_clock::now() < limit) lock.letWaitingThreadsIn();
    const bool gotIn = entered;
    lock.unlock();
    waiter.join();
    EXPECT_TRUE(gotIn);
}

INSTANTIATE_TEST_SUITE_P(Cpus, ConnectionLockTest, ::testing::Values(true, false),
                         [](const auto& cpus) { return cpus.param ? "OneCpu" : "AllCpus"; });

}  // namespace
}  // namespace kestrel
