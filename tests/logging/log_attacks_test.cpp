// The own log against other users of the same machine, each run as the
// attacker would run it: real processes under other user ids (so root only;
// the cases skip without root and run in CI), on the real env. The victim
// keeps its log, nothing is written where the attacker can read or has
// placed something, and the victim waits no more than one bounded wait.
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/logging/log_file_test_support.h"

namespace brio::test {
namespace {

// User ids of this test process's own; other test processes of this
// machine pick others, so nothing named after a uid is shared.
uid_t testUser(int index) {
    return static_cast<uid_t>(40000 + (::getpid() % 10000) * 4 + index);
}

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
        std::vector<std::u16string> written;
        for (const std::u16string& line : readLogLines(log)) {
            LogLine parsed;
            ASSERT_TRUE(parseLine(line, parsed));
            written.push_back(parsed.message);
        }
        EXPECT_EQ(written, std::vector<std::u16string>{records[i]});
    }
}

}  // namespace
}  // namespace brio::test
