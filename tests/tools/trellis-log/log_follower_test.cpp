// LogFollower, one look at a time, on a real log written by the real file
// target: rolls seen by the file falling below what was read and by the
// emptied file growing past it before the next look, the records that only
// the roll's copy still holds, a roll whose copy is gone, a file moved away
// and made anew, and a log that appears later.
#include "tools/trellis-log/log_follower.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/log_file_test_support.h"
#include "tests/tools/trellis-log/reader_test_support.h"

namespace brio::test {
namespace {

using trellis::logreader::LinePrinter;
using trellis::logreader::LogFollower;
using trellis::logreader::ReaderOptions;

// A follower of the env's log whose output goes into a pipe.
class LogFollowerTest : public FakeEnvTest {
protected:
    void SetUp() override {
        FakeEnvTest::SetUp();
        ASSERT_EQ(::pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);  // a look may print nothing
        printer = std::make_unique<LinePrinter>(ReaderOptions{}, fds[1]);
        follower = std::make_unique<LogFollower>(logPath(), *printer);
    }
    void TearDown() override {
        ::close(fds[0]);
        ::close(fds[1]);
    }

    // One look; the messages it printed.
    std::vector<std::string> look() {
        follower->look();
        EXPECT_TRUE(printer->flush());
        std::string out;
        char buffer[65536];
        const ssize_t count = ::read(fds[0], buffer, sizeof buffer);
        if (count > 0) out.assign(buffer, static_cast<std::size_t>(count));
        return messagesOf(out);
    }

    void roll() {
        rollLog(env(), logPath());
        env().advance(1000);  // the next roll gets a name of its own
    }

    int fds[2] = {-1, -1};
    std::unique_ptr<LinePrinter> printer;
    std::unique_ptr<LogFollower> follower;
};

using Messages = std::vector<std::string>;

TEST_F(LogFollowerTest, RecordsOnlyTheRollsCopyHoldsAreTakenFromIt) {
    const auto target = started();
    writeText(*target, 30, u"one");
    writeText(*target, 30, u"two");
    EXPECT_EQ(look(), (Messages{"one", "two"}));

    // The file falls below what was read.
    writeText(*target, 30, u"three");
    roll();
    EXPECT_EQ(look(), (Messages{"three"}));
    writeText(*target, 30, u"four");
    EXPECT_EQ(look(), (Messages{"four"}));

    // The emptied file has grown past the old end before the look.
    writeText(*target, 30, u"five");
    roll();
    for (const char16_t* text : {u"six, a longer record than the ones before it",
                                 u"seven, a longer record than the ones before it"}) {
        writeText(*target, 30, text);
    }
    EXPECT_EQ(look(), (Messages{"five", "six, a longer record than the ones before it",
                                "seven, a longer record than the ones before it"}));
    EXPECT_EQ(look(), Messages{});
}

TEST_F(LogFollowerTest, ARollWhoseCopyIsGoneStartsTheEmptiedFileAfresh) {
    const auto target = started();
    writeText(*target, 30, u"one");
    EXPECT_EQ(look(), Messages{"one"});
    writeText(*target, 30, u"lost with the copy");
    roll();
    for (const std::string& name : rolledNames()) std::remove((logFolder() + "/" + name).c_str());
    writeText(*target, 30, u"after");
    EXPECT_EQ(look(), Messages{"after"});
}

TEST_F(LogFollowerTest, ARecordWrittenInPiecesWaitsForItsEnd) {
    const auto target = started();
    writeText(*target, 30, u"whole");
    EXPECT_EQ(look(), Messages{"whole"});
    {
        std::FILE* file = std::fopen(logPath().c_str(), "ab");
        ASSERT_NE(file, nullptr);
        std::fwrite("h\0a\0l\0", 1, 5, file);  // an odd number of bytes
        std::fclose(file);
    }
    EXPECT_EQ(look(), Messages{});
    {
        std::FILE* file = std::fopen(logPath().c_str(), "ab");
        ASSERT_NE(file, nullptr);
        std::fwrite("\0f\0\r\0\n\0", 1, 7, file);
        std::fclose(file);
    }
    EXPECT_EQ(look(), Messages{"half"});
}

TEST_F(LogFollowerTest, AFileMovedAwayIsReadToItsEndThenTheNewOne) {
    const auto first = started();
    writeText(*first, 30, u"old");
    EXPECT_EQ(look(), Messages{"old"});
    ASSERT_EQ(std::rename(logPath().c_str(), (logPath() + ".moved").c_str()), 0);
    writeText(*first, 30, u"old, after the move");
    const auto second = started();
    writeText(*second, 30, u"new");
    EXPECT_EQ(look(), (Messages{"old, after the move", "new"}));
    writeText(*second, 30, u"newer");
    EXPECT_EQ(look(), Messages{"newer"});
}

TEST_F(LogFollowerTest, ALogThatIsNotThereYetIsWaitedFor) {
    EXPECT_EQ(look(), Messages{});
    EXPECT_EQ(follower->openProblem(), logPath() + ": No such file or directory");
    const auto target = started();
    writeText(*target, 30, u"there");
    EXPECT_EQ(look(), Messages{"there"});
    EXPECT_EQ(follower->openProblem(), "");
}

}  // namespace
}  // namespace brio::test
