// The lock file with real threads and real processes: recursion, exclusion
// of other threads and processes, a dead holder, processes racing to make
// or to repair the file, a file cut short while it is mapped, and files that
// must not be trusted. Each test has a folder of its own.
#include "logging/cross_process_mutex.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "tests/support/log_file_test_support.h"

namespace brio {
namespace {

using namespace std::chrono_literals;
using Result = CrossProcessMutex::WaitResult;
using brio::test::listNames;
using brio::test::readBytes;
using brio::test::writeBytesTo;

// The wait before a broken file is replaced, in these tests (the log's own
// lock waits 2000 ms).
constexpr auto RepairWait = 20ms;

class CrossProcessMutexTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(folder.path().empty());
        path = folder.path() + "/" + CrossProcessMutex::FileName;
    }

    trellis::test::TemporaryFolder folder{"trellis-lock-"};
    std::string path;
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

mode_t modeOf(const std::string& file) {
    struct stat status {};
    EXPECT_EQ(::lstat(file.c_str(), &status), 0) << file;
    return status.st_mode & 07777;
}

TEST_F(CrossProcessMutexTest, OpenMakesAPrivateWholeFileAndLeavesNothingElse) {
    CrossProcessMutex mutex;
    EXPECT_FALSE(mutex.hasHandle());
    ASSERT_TRUE(mutex.open(path)) << mutex.failure();
    EXPECT_TRUE(mutex.hasHandle());
    EXPECT_EQ(mutex.failure(), "");
    struct stat status {};
    ASSERT_EQ(::lstat(path.c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(status.st_uid, ::geteuid());
    EXPECT_GT(status.st_blocks, 0) << "written whole, not a sparse file";
    EXPECT_EQ(listNames(folder.path()), std::vector<std::string>{CrossProcessMutex::FileName});
    mutex.close();
    EXPECT_FALSE(mutex.hasHandle());
    EXPECT_EQ(mutex.wait(10ms), Result::Failed);
}

TEST_F(CrossProcessMutexTest, ASecondOpenMapsTheSameFile) {
    CrossProcessMutex first;
    ASSERT_TRUE(first.open(path));
    const std::string bytes = readBytes(path);
    CrossProcessMutex second;
    ASSERT_TRUE(second.open(path));
    EXPECT_EQ(readBytes(path), bytes) << "opened, not made again";
}

TEST_F(CrossProcessMutexTest, OwnerMayTakeItAgain) {
    CrossProcessMutex mutex;
    ASSERT_TRUE(mutex.open(path));
    EXPECT_EQ(mutex.wait(10ms), Result::Acquired);
    EXPECT_EQ(mutex.wait(10ms), Result::Acquired);
    mutex.release();
    mutex.release();
}

TEST_F(CrossProcessMutexTest, ExcludesOtherThreadsEvenThroughAnotherHolder) {
    CrossProcessMutex mutex;
    CrossProcessMutex sameFile;  // a second mapping of the same file
    ASSERT_TRUE(mutex.open(path));
    ASSERT_TRUE(sameFile.open(path));
    {
        const CrossProcessLock held(mutex, 10ms);
        ASSERT_TRUE(held.ownsLock());
        std::thread other([&] {
            EXPECT_EQ(sameFile.wait(50ms), Result::TimedOut);
            EXPECT_EQ(mutex.wait(50ms), Result::TimedOut);
        });
        other.join();
    }
    std::thread after([&] {
        const CrossProcessLock held(sameFile, 1000ms);
        EXPECT_TRUE(held.ownsLock());
    });
    after.join();
}

TEST_F(CrossProcessMutexTest, ExcludesOtherProcesses) {
    CrossProcessMutex mutex;
    ASSERT_TRUE(mutex.open(path));
    ReadySignal ready;
    ReadySignal done;
    const pid_t child = ::fork();
    if (child == 0) {
        CrossProcessMutex own;
        if (!own.open(path) || own.wait(1000ms) != Result::Acquired) ::_exit(1);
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
    ASSERT_TRUE(mutex.open(path));
    ReadySignal ready;
    const pid_t child = ::fork();
    if (child == 0) {
        CrossProcessMutex own;
        if (!own.open(path) || own.wait(1000ms) != Result::Acquired) ::_exit(1);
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

// `processes` children at once, each opening the lock at `path` with the
// repair wait of these tests and then adding 1 to a counter file `rounds`
// times under the lock (read, then write: a lost update shows a second
// lock). The counter at the end.
int countUnderTheLock(const std::string& path, const std::string& counter, int processes,
                      int rounds) {
    writeBytesTo(counter, "0");
    ReadySignal go;
    std::vector<pid_t> children;
    for (int i = 0; i < processes; ++i) {
        const pid_t child = ::fork();
        if (child == 0) {
            go.await();
            CrossProcessMutex own(RepairWait);
            if (!own.open(path)) ::_exit(1);
            for (int round = 0; round < rounds; ++round) {
                const CrossProcessLock held(own, 5000ms);
                if (!held.ownsLock()) ::_exit(2);
                const int value = std::stoi(readBytes(counter));
                writeBytesTo(counter, std::to_string(value + 1));
            }
            ::_exit(0);
        }
        children.push_back(child);
    }
    for (int i = 0; i < processes; ++i) go.signal();
    for (const pid_t child : children) {
        const int status = waitForChild(child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    return std::stoi(readBytes(counter));
}

TEST_F(CrossProcessMutexTest, ProcessesRacingToMakeTheFileShareOneLock) {
    EXPECT_EQ(countUnderTheLock(path, folder.path() + "/counter", 8, 200), 8 * 200);
    std::vector<std::string> names = listNames(folder.path());
    EXPECT_EQ(names, (std::vector<std::string>{CrossProcessMutex::FileName, "counter"}))
        << "no temporary file is left behind";
}

// Files at the lock's name that this user could have left there: never
// usable as they are, so replaced after one bounded wait, and by one lock
// only when several processes find them at once.
TEST_F(CrossProcessMutexTest, FileWithAWrongHeaderIsReplacedAfterOneBoundedWait) {
    CrossProcessMutex made;
    ASSERT_TRUE(made.open(folder.path() + "/made"));
    made.close();
    std::string unsetFlag = readBytes(folder.path() + "/made");
    unsetFlag[8] = '\0';  // the initialised flag
    std::string wrongVersion = readBytes(folder.path() + "/made");
    wrongVersion[4] = '\x07';
    const struct {
        const char* label;
        std::string content;
    } cases[] = {
        {"empty", ""},
        {"garbage", std::string(64, 'x')},
        {"too short", readBytes(folder.path() + "/made").substr(0, 16)},
        {"initialised flag unset", unsetFlag},
        {"another layout", wrongVersion},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ::unlink(path.c_str());
        writeBytesTo(path, c.content);
        ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
        CrossProcessMutex mutex(RepairWait);
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(mutex.open(path)) << mutex.failure();
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_GE(took, RepairWait);
        EXPECT_LT(took, 1000ms);
        EXPECT_EQ(mutex.wait(10ms), Result::Acquired);
        mutex.release();
        EXPECT_NE(readBytes(path), c.content);
        EXPECT_EQ(modeOf(path), 0600u);
    }
    // Several processes that find the same broken file put one lock in its place.
    writeBytesTo(path, "broken");
    EXPECT_EQ(countUnderTheLock(path, folder.path() + "/counter", 8, 200), 8 * 200);
}

// Whether the lock at `path` is the one made by this code: a whole file
// with the right header.
bool isWholeLock(const std::string& path) {
    const std::string bytes = readBytes(path);
    return bytes.size() >= 16 && bytes.compare(0, 4, "GOLT") == 0;
}

// A lock file cut short (or overwritten) after it was mapped, by a process
// of the same user, would kill the next thread that touches the mapping
// with SIGBUS. Each wait checks the file first: a broken one is repaired
// after one bounded wait and the new lock taken; a try does not wait for a
// repair.
TEST_F(CrossProcessMutexTest, AFileCutShortOrOverwrittenWhileMappedIsRepairedByTheNextWait) {
    const struct {
        const char* label;
        std::function<void()> cut;
    } cases[] = {
        {"cut to nothing", [&] { ASSERT_EQ(::truncate(path.c_str(), 0), 0); }},
        {"cut within the header", [&] { ASSERT_EQ(::truncate(path.c_str(), 12), 0); }},
        {"cut and grown again (zeros)",
         [&] {
             ASSERT_EQ(::truncate(path.c_str(), 0), 0);
             ASSERT_EQ(::truncate(path.c_str(), 4096), 0);
         }},
        {"overwritten in place",
         [&] {
             const int fd = ::open(path.c_str(), O_WRONLY);
             ASSERT_GE(fd, 0);
             EXPECT_EQ(::write(fd, "xxxx", 4), 4);
             ::close(fd);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ::unlink(path.c_str());
        CrossProcessMutex mutex(RepairWait);
        ASSERT_TRUE(mutex.open(path)) << mutex.failure();
        ASSERT_TRUE(isWholeLock(path));
        c.cut();
        EXPECT_EQ(mutex.wait(0ms), Result::Failed) << "a try does not repair";
        EXPECT_FALSE(isWholeLock(path));
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(mutex.wait(1000ms), Result::Acquired);
        EXPECT_GE(std::chrono::steady_clock::now() - start, RepairWait) << "one bounded wait";
        EXPECT_TRUE(isWholeLock(path));
        // The lock now is the file at the name: another holder of it is
        // excluded, and the lock is free once released.
        std::thread other([&] {
            CrossProcessMutex fresh;
            ASSERT_TRUE(fresh.open(path));
            EXPECT_EQ(fresh.wait(20ms), Result::TimedOut);
        });
        other.join();
        mutex.release();
        EXPECT_EQ(mutex.wait(10ms), Result::Acquired);
        mutex.release();
        EXPECT_EQ(listNames(folder.path()), std::vector<std::string>{CrossProcessMutex::FileName});
    }
}

// Two processes hold the same lock file when it is cut short: whichever
// waits first replaces it, the other takes the replacement, and they
// exclude each other again.
TEST_F(CrossProcessMutexTest, ProcessesThatMappedAFileCutShortShareItsReplacement) {
    CrossProcessMutex mutex(RepairWait);
    ASSERT_TRUE(mutex.open(path));
    ReadySignal opened;
    ReadySignal cut;
    ReadySignal held;
    ReadySignal done;
    const pid_t child = ::fork();
    if (child == 0) {
        CrossProcessMutex own(RepairWait);
        if (!own.open(path)) ::_exit(1);
        opened.signal();
        cut.await();
        if (own.wait(2000ms) != Result::Acquired) ::_exit(2);
        held.signal();
        done.await();
        own.release();
        ::_exit(0);
    }
    ASSERT_TRUE(opened.await());
    ASSERT_EQ(::truncate(path.c_str(), 0), 0);
    cut.signal();
    ASSERT_TRUE(held.await());
    EXPECT_TRUE(isWholeLock(path));
    EXPECT_EQ(mutex.wait(50ms), Result::TimedOut) << "the child holds the replacement";
    done.signal();
    EXPECT_EQ(mutex.wait(2000ms), Result::Acquired);
    mutex.release();
    const int status = waitForChild(child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Threads of one process that find the same broken file repair it once, and
// share the one lock afterwards (a lost update would show two).
TEST_F(CrossProcessMutexTest, ThreadsThatFindTheFileCutShortRepairItOnce) {
    CrossProcessMutex mutex(RepairWait);
    ASSERT_TRUE(mutex.open(path));
    ASSERT_EQ(::truncate(path.c_str(), 0), 0);
    int counter = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            for (int round = 0; round < 200; ++round) {
                const CrossProcessLock held(mutex, 2000ms);
                ASSERT_TRUE(held.ownsLock());
                const int value = counter;
                std::this_thread::yield();
                counter = value + 1;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(counter, 4 * 200);
    EXPECT_EQ(listNames(folder.path()), std::vector<std::string>{CrossProcessMutex::FileName});
}

TEST_F(CrossProcessMutexTest, FilesThatCannotBeTheLockAreRefusedAndLeftAlone) {
    const std::string target = folder.path() + "/elsewhere";
    const struct {
        const char* label;
        std::function<void()> plant;
        const char* failure;
    } cases[] = {
        {"another mode",
         [&] {
             writeBytesTo(path, "");
             ::chmod(path.c_str(), 0644);
         },
         "has mode 0644, not 0600"},
        {"a link", [&] { ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0); },
         "is a symbolic link"},
        {"a folder", [&] { ::mkdir(path.c_str(), 0700); }, "is not a regular file"},
        {"a FIFO", [&] { ::mkfifo(path.c_str(), 0600); }, "is not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ::unlink(path.c_str());
        ::rmdir(path.c_str());
        writeBytesTo(target, "untouched");
        c.plant();
        CrossProcessMutex mutex(RepairWait);
        EXPECT_FALSE(mutex.open(path));
        EXPECT_FALSE(mutex.hasHandle());
        EXPECT_EQ(mutex.failure(), c.failure);
        EXPECT_EQ(readBytes(target), "untouched");
    }
}

TEST_F(CrossProcessMutexTest, FileOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs root";
    {
        CrossProcessMutex creator;
        ASSERT_TRUE(creator.open(path));
    }
    ASSERT_EQ(::chown(path.c_str(), 4242, 4242), 0);
    CrossProcessMutex mutex;
    EXPECT_FALSE(mutex.open(path));
    EXPECT_EQ(mutex.failure(), "belongs to another user");
}

TEST_F(CrossProcessMutexTest, AFolderWhereNothingCanBeMadeGivesNoLock) {
    CrossProcessMutex mutex;
    EXPECT_FALSE(mutex.open(folder.path() + "/missing/" + CrossProcessMutex::FileName));
    EXPECT_EQ(mutex.failure().rfind("cannot be created: ", 0), 0u) << mutex.failure();
}

}  // namespace
}  // namespace brio
