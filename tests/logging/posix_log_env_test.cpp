// The real env's own parts that the fake stands in for in the target tests:
// the clock, local time, the environment, bounded file-head reads and the
// lock factory. Its file operations are shown through the logger, process
// and own-logging tests on the real env.
#include "logging/posix_log_env.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <thread>

#include "logging/log_clock.h"
#include "tests/support/temporary_folder.h"
#include "util/utf8_codec.h"

namespace brio {
namespace {

using namespace std::chrono_literals;

TEST(PosixLogEnvTest, ClockIsTheRealTimeClockInMilliseconds) {
    PosixLogEnv env;
    timespec before{};
    timespec after{};
    clock_gettime(CLOCK_REALTIME, &before);
    const int64_t now = env.nowMilliseconds();
    clock_gettime(CLOCK_REALTIME, &after);
    // Both bounds are cut down to whole milliseconds, as 5 s and 42999999 ns give 5042, so a
    // reading taken in the same millisecond as either bound still passes.
    EXPECT_GE(now, static_cast<int64_t>(before.tv_sec) * 1000 + before.tv_nsec / 1000000);
    EXPECT_LE(now, static_cast<int64_t>(after.tv_sec) * 1000 + after.tv_nsec / 1000000);
    EXPECT_EQ(env.nowSeconds(), now / 1000);
}

TEST(PosixLogEnvTest, LocalTimeFollowsTheZoneInDatedNameTexts) {
    // setenv may overwrite or move what getenv points at, so the zone is copied before the loop;
    // the pointer itself serves later only to tell unset from empty.
    const char* savedZone = std::getenv("TZ");
    const std::string saved = savedZone != nullptr ? savedZone : "";
    PosixLogEnv env;
    // EST5 is five hours behind UTC, so 1767571200, midnight on 5 January 2026 in UTC, falls at
    // 19:00 on the day before. The date text carries no leading zeros, while the time text has two
    // digits for each part.
    const struct {
        const char* zone;
        int64_t seconds;
        const char16_t* date;
        const char16_t* time;
    } cases[] = {
        {"UTC0", 1767600309, u"2026-1-5", u"08-05-09"},
        {"UTC0", 1766700000, u"2025-12-25", u"22-00-00"},
        {"EST5", 1767600309, u"2026-1-5", u"03-05-09"},
        {"EST5", 1767571200, u"2026-1-4", u"19-00-00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.seconds));
        setenv("TZ", c.zone, 1);
        // localtime_r need not look at TZ again by itself; without this call the cases of the
        // second zone could still be read in the first.
        tzset();
        EXPECT_EQ(localDateText(env, c.seconds), c.date);
        EXPECT_EQ(localTimeText(env, c.seconds), c.time);
    }
    // TZ belongs to the whole process, so it goes back to what it was, unset included, before
    // later tests run.
    if (savedZone != nullptr) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

TEST(PosixLogEnvTest, EnvironmentValueTellsUnsetFromEmpty) {
    PosixLogEnv env;
    const std::string name = "TRELLIS_ENV_TEST_" + std::to_string(::getpid());
    std::string value = "untouched";
    EXPECT_FALSE(env.environmentValue(name.c_str(), value));
    // An unset name must leave the caller's string alone, while an empty value must replace it.
    EXPECT_EQ(value, "untouched");
    setenv(name.c_str(), "", 1);
    EXPECT_TRUE(env.environmentValue(name.c_str(), value));
    EXPECT_EQ(value, "");
    setenv(name.c_str(), "set", 1);
    EXPECT_TRUE(env.environmentValue(name.c_str(), value));
    EXPECT_EQ(value, "set");
    unsetenv(name.c_str());
}

TEST(PosixLogEnvTest, FileHeadReadsAtMostTheBytesAskedFor) {
    trellis::test::TemporaryFolder folder;
    ASSERT_FALSE(folder.path().empty());
    const std::string path = folder.path() + "/head";
    std::ofstream(path, std::ios::binary) << "0123456789";
    PosixLogEnv env;
    std::string out = "untouched";
    EXPECT_TRUE(env.readFileHead(path, 4, out));
    EXPECT_EQ(out, "0123");
    // out still holds 0123 here, so the result also shows that a read replaces the string instead
    // of adding to it.
    EXPECT_TRUE(env.readFileHead(path, 64, out));
    EXPECT_EQ(out, "0123456789");
    out = "untouched";
    EXPECT_FALSE(env.readFileHead(folder.path() + "/missing", 4, out));
    // On Linux a folder can be opened for reading and only the read itself fails, so a successful
    // open is not enough to report success.
    EXPECT_FALSE(env.readFileHead(folder.path(), 4, out));  // a folder
    EXPECT_EQ(out, "untouched");
}

// One lock file per log folder: the logs of one folder share it, logs of
// other folders have their own.
TEST(PosixLogEnvTest, LockIsTheLockFileOfTheLogsFolder) {
    trellis::test::TemporaryFolder folder;
    ASSERT_FALSE(folder.path().empty());
    const std::u16string base = trellis::toUtf16(folder.path().c_str());
    ASSERT_EQ(::mkdir((folder.path() + "/a").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((folder.path() + "/b").c_str(), 0700), 0);
    PosixLogEnv env;
    std::string why;
    const std::unique_ptr<LogLock> first = env.openLock(base + u"/a/trellis.log", why);
    const std::unique_ptr<LogLock> sameFolder = env.openLock(base + u"/a/BRIO.log", why);
    const std::unique_ptr<LogLock> otherFolder = env.openLock(base + u"/b/trellis.log", why);
    ASSERT_NE(first, nullptr) << why;
    ASSERT_NE(sameFolder, nullptr);
    ASSERT_NE(otherFolder, nullptr);
    struct stat status {};
    EXPECT_EQ(::lstat((folder.path() + "/a/.trellis.lock").c_str(), &status), 0);
    {
        const CrossProcessLock held(*first, 10ms);
        ASSERT_TRUE(held.ownsLock());
        std::thread other([&] {
            // This handle is not first and was opened for another log name, yet it has to wait,
            // since both names lead to the lock file in folder a.
            EXPECT_EQ(sameFolder->wait(20ms), LogLock::WaitResult::TimedOut);
            EXPECT_EQ(otherFolder->wait(20ms), LogLock::WaitResult::Acquired);
            otherFolder->release();
        });
        // The join stands inside the block, so held keeps the lock until both waits are over.
        other.join();
    }
    EXPECT_EQ(env.openLock(base + u"/a/", why), nullptr);  // no file name, no lock
    EXPECT_EQ(env.openLock(base + u"/missing/trellis.log", why), nullptr);
    EXPECT_EQ(why, "the log lock " + folder.path() +
                       "/missing/.trellis.lock cannot be created: No such file or directory");
}

}  // namespace
}  // namespace brio
