// ThreadMemory and its Lease between real threads: one object per thread,
// reused use after use and ended by its type's endUse(); a use inside a use
// with an object of its own; objects freed when their thread exits and,
// for the threads still running, with the ThreadMemory.
#include "util/thread_memory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace trellis {
namespace {

std::atomic<int> made{0};
std::atomic<int> freed{0};

// A type for each test: there is one ThreadMemory of a type in a program.
template <int Test>
struct CountedMemory {
    CountedMemory() { ++made; }
    ~CountedMemory() { ++freed; }
    CountedMemory(const CountedMemory&) = delete;
    CountedMemory& operator=(const CountedMemory&) = delete;

    void endUse() noexcept { ++uses; }

    int uses = 0;
};

class ThreadMemoryTest : public testing::Test {
protected:
    void SetUp() override {
        made = 0;
        freed = 0;
    }
};

TEST_F(ThreadMemoryTest, AThreadsUsesShareItsObjectAndEachEndsIt) {
    using Memories = ThreadMemory<CountedMemory<1>>;
    Memories memories;
    CountedMemory<1>* first = nullptr;
    for (int use = 1; use <= 3; ++use) {
        const Memories::Lease lease(memories);
        if (first == nullptr) first = &*lease;
        EXPECT_EQ(&*lease, first);
        EXPECT_EQ(lease->uses, use - 1);
    }
    EXPECT_EQ(memories.ofThisThread().uses, 3);
    EXPECT_EQ(made, 1);
}

TEST_F(ThreadMemoryTest, AUseInsideAUseHasAnObjectOfItsOwn) {
    using Memories = ThreadMemory<CountedMemory<2>>;
    Memories memories;
    const Memories::Lease outer(memories);
    {
        const Memories::Lease inner(memories);
        EXPECT_NE(&*inner, &*outer);
        {
            const Memories::Lease innermost(memories);
            EXPECT_NE(&*innermost, &*inner);
            EXPECT_NE(&*innermost, &*outer);
        }
        EXPECT_EQ(freed, 1) << "freed with its lease";
    }
    EXPECT_EQ(freed, 2);
    EXPECT_EQ(outer->uses, 0) << "the thread's object is still in use";
    EXPECT_EQ(made, 3);
}

TEST_F(ThreadMemoryTest, ObjectsAreFreedAtThreadExitAndWithTheThreadMemory) {
    using Memories = ThreadMemory<CountedMemory<3>>;
    std::mutex lock;
    std::condition_variable changed;
    bool used = false;
    bool release = false;
    {
        Memories memories;
        std::thread exiting([&] { const Memories::Lease lease(memories); });
        exiting.join();
        EXPECT_EQ(made, 1);
        EXPECT_EQ(freed, 1) << "freed when its thread exited";

        std::thread waiting([&] {
            { const Memories::Lease lease(memories); }
            std::unique_lock<std::mutex> guard(lock);
            used = true;
            changed.notify_all();
            changed.wait(guard, [&] { return release; });
        });
        {
            std::unique_lock<std::mutex> guard(lock);
            changed.wait(guard, [&] { return used; });
        }
        const Memories::Lease here(memories);
        EXPECT_EQ(made, 3);
        EXPECT_EQ(freed, 1);
        {
            const std::lock_guard<std::mutex> guard(lock);
            release = true;
        }
        changed.notify_all();
        waiting.join();
        EXPECT_EQ(freed, 2);
    }
    EXPECT_EQ(freed, 3) << "this thread's object went with the ThreadMemory";
}

}  // namespace
}  // namespace trellis
