// The own log against other users of the same machine, each run as the
// attacker would run it: real processes under other user ids (so root only;
// the cases skip without root and run in CI), on the real env. The victim
// keeps its log, nothing is written where the attacker can read or has
// placed something, and the victim waits no more than one bounded wait.
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>

#include "logging/cross_process_mutex.h"
#include "tests/support/log_file_test_support.h"

namespace brio::test {
namespace {

// User ids of this test process's own; other test processes of this
// machine pick others, so nothing named after a uid is shared.
uid_t testUser(int index) { return static_cast<uid_t>(40000 + (::getpid() % 10000) * 4 + index); }

// Runs `body` in a child under `uid` (group `uid`, no supplementary groups)
// with TMPDIR and XDG_CACHE_HOME unset and HOME = `home`.
int runAsUser(uid_t uid, const std::string& home, const std::function<int()>& body) {
    return runInChild([&] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) return 90;
        ::unsetenv("TMPDIR");
        ::unsetenv("XDG_CACHE_HOME");
        ::setenv("HOME", home.c_str(), 1);
        return body();
    });
}

struct FileFacts {
    bool exists = false;
    uid_t owner = 0;
    mode_t mode = 0;
};

FileFacts factsOf(const std::string& path) {
    struct stat status {};
    FileFacts facts;
    if (::lstat(path.c_str(), &status) != 0) return facts;
    facts.exists = true;
    facts.owner = status.st_uid;
    facts.mode = status.st_mode & 07777;
    return facts;
}

class LogAttacksTest : public LogFolderTest {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "other users' processes need root";
        LogFolderTest::SetUp();
        // Other users must reach their homes below the test's folder.
        ASSERT_EQ(::chmod(tmp().c_str(), 0711), 0);
    }

    // A home folder (mode 0700) of `uid` below the test's folder.
    std::string makeHome(uid_t uid, const std::string& name) {
        const std::string home = tmp() + "/" + name;
        EXPECT_EQ(::mkdir(home.c_str(), 0700), 0);
        EXPECT_EQ(::chown(home.c_str(), uid, uid), 0);
        return home;
    }
};

// A started target on the real env logs `message`; 0 when it was written.
int logOnce(const char16_t* message) {
    const auto target = startedTarget(30);
    if (!target->isStarted()) return 1;
    writeText(*target, 30, message);
    return 0;
}

TEST_F(LogAttacksTest, TwoUsersWithoutTmpdirBothGetALogOfTheirOwn) {
    const uid_t users[] = {testUser(0), testUser(1)};
    const char16_t* records[] = {u"first user's record", u"second user's record"};
    std::string homes[2];
    for (int i = 0; i < 2; ++i) {
        homes[i] = makeHome(users[i], "home" + std::to_string(i));
        ASSERT_EQ(runAsUser(users[i], homes[i], [&] { return logOnce(records[i]); }), 0);
    }
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(u8(records[i]));
        const std::string cache = homes[i] + "/.cache";
        const std::string log = cache + "/Tessera/VTS/trellis.log";
        for (const std::string& made : {cache, cache + "/Tessera", cache + "/Tessera/VTS"}) {
            const FileFacts facts = factsOf(made);
            EXPECT_TRUE(facts.exists) << made;
            EXPECT_EQ(facts.owner, users[i]) << made;
            EXPECT_EQ(facts.mode, 0700u) << made;
        }
        const FileFacts facts = factsOf(log);
        EXPECT_EQ(facts.owner, users[i]);
        EXPECT_EQ(facts.mode, 0600u);
        EXPECT_EQ(logMessages(log), std::vector<std::u16string>{records[i]});
    }
}

// With TMPDIR unset the log used to live in /tmp/Tessera, which the first
// user to log owned for good; another user could also take it first on
// purpose, or drop the level markers into /tmp. Here the attacker does all
// of that, in a mount namespace whose /tmp is a folder of the test's (so
// the machine's /tmp is left alone); the victim logs in its own cache
// folder, at the level it asked for, and writes nothing into /tmp.
TEST_F(LogAttacksTest, WhatAnotherUserPutsIntoTmpReachesNoVictimWithoutTmpdir) {
    const uid_t attacker = testUser(0);
    const uid_t victim = testUser(1);
    const std::string fakeTmp = tmp() + "/tmp";
    ASSERT_EQ(::mkdir(fakeTmp.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(fakeTmp.c_str(), 01777), 0);
    makeHome(victim, "tmp/victim");
    const auto plant = [] {
        const bool planted =
            ::mkdir("/tmp/Tessera", 0777) == 0 && ::mkdir("/tmp/Tessera/VTS", 0777) == 0 &&
            ::chmod("/tmp/Tessera", 0777) == 0 && ::chmod("/tmp/Tessera/VTS", 0777) == 0;
        writeBytesTo("/tmp/Tessera/VTS/trellis.log", "the attacker's");
        writeBytesTo("/tmp/dpx.trace", "");
        writeBytesTo("/tmp/BRIO.trace", "");
        return planted && ::chmod("/tmp/Tessera/VTS/trellis.log", 0666) == 0 ? 0 : 1;
    };
    const auto logAtOwnLevel = [] {
        const auto target = placedTarget(30);
        if (target->levelThreshold() != 30) return 3;  // a marker of the attacker's counted
        if (!target->start()) return 4;
        writeText(*target, 30, u"the victim's record");
        return 0;
    };
    enum { NoNamespace = 77 };
    const int code = runInChild([&] {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(fakeTmp.c_str(), "/tmp", nullptr, MS_BIND, nullptr) != 0) {
            return int{NoNamespace};
        }
        if (runAsUser(attacker, "/", plant) != 0) return 1;
        return runAsUser(victim, "/tmp/victim", logAtOwnLevel) == 0 ? 0 : 2;
    });
    if (code == NoNamespace) GTEST_SKIP() << "no mount namespace of its own here";
    ASSERT_EQ(code, 0);
    const std::string log = fakeTmp + "/victim/.cache/Tessera/VTS/trellis.log";
    EXPECT_EQ(factsOf(log).owner, victim);
    EXPECT_EQ(logMessages(log), std::vector<std::u16string>{u"the victim's record"});
    EXPECT_EQ(readBytes(fakeTmp + "/Tessera/VTS/trellis.log"), "the attacker's");
    EXPECT_EQ(listNames(fakeTmp + "/Tessera/VTS"), std::vector<std::string>{"trellis.log"});
}

// Before the lock moved into the log's folder it was the shared-memory
// object "/trellis.log.<uid>", and another user who made it first, in any
// form, silenced every log of the victim. Such objects are now nobody's.
TEST_F(LogAttacksTest, ObjectsAnotherUserPutIntoSharedMemoryDoNotSilenceTheVictim) {
    const uid_t attacker = testUser(0);
    const uid_t victim = testUser(1);
    const std::string planted = "/dev/shm/trellis.log." + std::to_string(victim);
    const std::string home = makeHome(victim, "victim");
    std::string validHeader;
    {
        CrossProcessMutex lock;
        ASSERT_TRUE(lock.open(tmp() + "/lock"));
        validHeader = readBytes(tmp() + "/lock");
    }
    const struct {
        const char* label;
        std::function<int()> plant;  // run as the attacker
    } cases[] = {
        {"empty", [&] { return ::creat(planted.c_str(), 0600) >= 0 ? 0 : 1; }},
        {"garbage",
         [&] {
             writeBytesTo(planted, std::string(256, 'x'));
             return ::chmod(planted.c_str(), 0600);
         }},
        {"a link", [&] { return ::symlink("/dev/null", planted.c_str()); }},
        {"a copy of a valid header",
         [&] {
             writeBytesTo(planted, validHeader);
             return ::chmod(planted.c_str(), 0600);
         }},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ::unlink(planted.c_str());
        ASSERT_EQ(runAsUser(attacker, "/", c.plant), 0);
        const std::string before = readBytes(planted);
        const std::u16string record = u"record " + u16(std::to_string(round++));
        ASSERT_EQ(runAsUser(victim, home, [&] { return logOnce(record.c_str()); }), 0);
        EXPECT_EQ(readBytes(planted), before);
        const std::vector<std::u16string> written =
            logMessages(home + "/.cache/Tessera/VTS/trellis.log");
        ASSERT_FALSE(written.empty());
        EXPECT_EQ(written.back(), record);
    }
    ::unlink(planted.c_str());
}

// Only root (or the folder's owner) can put a file into the victim's 0700
// log folder; a lock file there of another user is never used, costs no
// wait, and is left as it is.
TEST_F(LogAttacksTest, ALockFileOfAnotherUserInTheLogFolderIsNeverUsed) {
    const uid_t victim = testUser(1);
    const std::string home = makeHome(victim, "victim");
    ASSERT_EQ(runAsUser(victim, home, [] { return logOnce(u"first"); }), 0);
    const std::string lock = home + "/.cache/Tessera/VTS/" + CrossProcessMutex::FileName;
    ASSERT_EQ(::unlink(lock.c_str()), 0);
    writeBytesTo(lock, "another user's");
    ASSERT_EQ(::chown(lock.c_str(), testUser(0), testUser(0)), 0);
    ASSERT_EQ(::chmod(lock.c_str(), 0600), 0);

    const auto start = std::chrono::steady_clock::now();
    const std::string errors = home + "/errors";
    ASSERT_EQ(runAsUser(victim, home,
                        [&errors] {
                            const int fd = ::open(errors.c_str(), O_WRONLY | O_CREAT, 0600);
                            if (fd < 0 || ::dup2(fd, STDERR_FILENO) < 0) return 9;
                            return logOnce(u"second");
                        }),
              0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    EXPECT_EQ(readBytes(lock), "another user's");
    EXPECT_EQ(factsOf(lock).owner, testUser(0));
    EXPECT_EQ(readBytes(errors),
              "Trellis writes no log: the log lock " + lock + " belongs to another user\n");
    // Without a lock the log is not written.
    EXPECT_EQ(logMessages(home + "/.cache/Tessera/VTS/trellis.log"),
              std::vector<std::u16string>{u"first"});
}

}  // namespace
}  // namespace brio::test
