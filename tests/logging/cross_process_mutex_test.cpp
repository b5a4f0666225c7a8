// The shared-memory lock with real threads and real processes: recursion,
// exclusion of other threads and processes, a dead holder, and objects that
// must not be trusted. Each test uses a lock name of its own.
#include "logging/cross_process_mutex.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <thread>

namespace brio {
namespace {

using namespace std::chrono_literals;
using Result = CrossProcessMutex::WaitResult;

class CrossProcessMutexTest : public ::testing::Test {
protected:
    void SetUp() override {
        static std::atomic<int> counter{0};
        const std::string text = "trellis-test-" + std::to_string(::getpid()) + "-" +
                                 std::to_string(counter++) + ".lock";
        name = std::u16string(text.begin(), text.end());
        object = CrossProcessMutex::objectName(name);
    }
    void TearDown() override { ::shm_unlink(object.c_str()); }

    std::u16string name;
    std::string object;
};

// A pipe the parent reads one byte from once the child is ready.
struct ReadySignal {
    int fds[2] = {-1, -1};
    ReadySignal() { EXPECT_EQ(::pipe(fds), 0); }
    ~ReadySignal() {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    void signal() { (void)!::write(fds[1], "r", 1); }
    bool await() {
        char byte = 0;
        return ::read(fds[0], &byte, 1) == 1;
    }
};

int waitForChild(pid_t child) {
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    return status;
}

TEST_F(CrossProcessMutexTest, ObjectNameCarriesTheUserId) {
    EXPECT_EQ(CrossProcessMutex::objectName(u"trellis.log"),
              "/trellis.log." + std::to_string(::geteuid()));
}

TEST_F(CrossProcessMutexTest, OpenCreatesAPrivateObject) {
    CrossProcessMutex mutex;
    EXPECT_FALSE(mutex.hasHandle());
    ASSERT_TRUE(mutex.open(name));
    EXPECT_TRUE(mutex.hasHandle());
    struct stat status {};
    ASSERT_EQ(::stat(("/dev/shm" + object).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(status.st_uid, ::geteuid());
    mutex.close();
    EXPECT_FALSE(mutex.hasHandle());
    EXPECT_EQ(mutex.wait(10ms), Result::Failed);
}

TEST_F(CrossProcessMutexTest, NamesThatCannotNameOneObjectAreRefused) {
    for (const std::u16string& bad : {std::u16string(), std::u16string(u"a/b")}) {
        CrossProcessMutex mutex;
        EXPECT_FALSE(mutex.open(bad));
        EXPECT_FALSE(mutex.hasHandle());
    }
}

TEST_F(CrossProcessMutexTest, OwnerMayTakeItAgain) {
    CrossProcessMutex mutex;
    ASSERT_TRUE(mutex.open(name));
    EXPECT_EQ(mutex.wait(10ms), Result::Acquired);
    EXPECT_EQ(mutex.wait(10ms), Result::Acquired);
    mutex.release();
    mutex.release();
}

TEST_F(CrossProcessMutexTest, ExcludesOtherThreadsEvenThroughAnotherHolder) {
    CrossProcessMutex mutex;
    CrossProcessMutex sameName;  // a second mapping of the same object
    ASSERT_TRUE(mutex.open(name));
    ASSERT_TRUE(sameName.open(name));
    {
        const CrossProcessLock held(mutex, 10ms);
        ASSERT_TRUE(held.ownsLock());
        std::thread other([&] {
            EXPECT_EQ(sameName.wait(50ms), Result::TimedOut);
            EXPECT_EQ(mutex.wait(50ms), Result::TimedOut);
        });
        other.join();
    }
    std::thread after([&] {
        const CrossProcessLock held(sameName, 1000ms);
        EXPECT_TRUE(held.ownsLock());
    });
    after.join();
}

TEST_F(CrossProcessMutexTest, ExcludesOtherProcesses) {
    CrossProcessMutex mutex;
    ASSERT_TRUE(mutex.open(name));
    ReadySignal ready;
    ReadySignal done;
    const pid_t child = ::fork();
    if (child == 0) {
        CrossProcessMutex own;
        if (!own.open(name) || own.wait(1000ms) != Result::Acquired) ::_exit(1);
        ready.signal();
        done.await();
        own.release();
        ::_exit(0);
    }
    ASSERT_TRUE(ready.await());
    EXPECT_EQ(mutex.wait(100ms), Result::TimedOut);
    done.signal();
    EXPECT_EQ(mutex.wait(2000ms), Result::Acquired);
    mutex.release();
    const int status = waitForChild(child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(CrossProcessMutexTest, HolderThatDiedLeavesAnAbandonedLockThatCountsAsTaken) {
    CrossProcessMutex mutex;
    ASSERT_TRUE(mutex.open(name));
    ReadySignal ready;
    const pid_t child = ::fork();
    if (child == 0) {
        CrossProcessMutex own;
        if (!own.open(name) || own.wait(1000ms) != Result::Acquired) ::_exit(1);
        ready.signal();
        ::pause();
        ::_exit(0);
    }
    ASSERT_TRUE(ready.await());
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    waitForChild(child);
    {
        const CrossProcessLock held(mutex, 2000ms);
        EXPECT_TRUE(held.ownsLock());
    }
    // Made consistent: the next wait is an ordinary one.
    EXPECT_EQ(mutex.wait(100ms), Result::Acquired);
    mutex.release();
}

// Writes a block of the given mode and contents where the lock would live.
void plantObject(const std::string& object, mode_t mode, const void* contents, size_t size) {
    const int fd = ::shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL, mode);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::fchmod(fd, mode), 0);
    if (size > 0) {
        ASSERT_EQ(::write(fd, contents, size), static_cast<ssize_t>(size));
    }
    ::close(fd);
}

TEST_F(CrossProcessMutexTest, ObjectWithAWrongHeaderIsNotUsed) {
    // Initialised flag set, but neither the magic number nor the layout fits.
    uint32_t block[64] = {0xDEADBEEF, 1, 1, 0};
    plantObject(object, 0600, block, sizeof block);
    CrossProcessMutex mutex;
    EXPECT_FALSE(mutex.open(name));
    EXPECT_FALSE(mutex.hasHandle());
}

TEST_F(CrossProcessMutexTest, ObjectWithAnotherModeIsNotUsed) {
    uint32_t block[64] = {};
    plantObject(object, 0644, block, sizeof block);
    CrossProcessMutex mutex;
    EXPECT_FALSE(mutex.open(name));
}

TEST_F(CrossProcessMutexTest, ObjectOfAnotherUserIsNotUsed) {
    if (::geteuid() != 0) GTEST_SKIP() << "changing an object's owner needs root";
    {
        CrossProcessMutex creator;
        ASSERT_TRUE(creator.open(name));
    }
    ASSERT_EQ(::chown(("/dev/shm" + object).c_str(), 4242, 4242), 0);
    CrossProcessMutex mutex;
    EXPECT_FALSE(mutex.open(name));
}

TEST_F(CrossProcessMutexTest, ObjectNeverInitialisedIsGivenUpAfterABoundedWait) {
    plantObject(object, 0600, nullptr, 0);
    CrossProcessMutex mutex(20ms);  // the log's own lock waits 2000 ms
    EXPECT_FALSE(mutex.open(name));
}

}  // namespace
}  // namespace brio
