// LogFollower, one look at a time, on a real log written by the real file
// target: rolls seen by the file falling below what was read and by the
// emptied file growing past it before the next look, the records that only
// the roll's copy still holds, a roll whose copy is gone, a file moved away
// and made anew, and a log that appears later; a writer that appends an odd
// number of bytes and then the rest, one that cuts a short write back, a
// start in the middle of the log, and a line too long for any record that
// arrives in pieces.
#include "tools/trellis-log/log_follower.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/log_file_test_support.h"
#include "tests/tools/trellis-log/reader_test_lines.h"
#include "tests/tools/trellis-log/reader_test_support.h"
#include "tools/trellis-log/log_file_reader.h"

namespace brio::test {
namespace {

using trellis::LinePrinter;
using trellis::LogFollower;
using trellis::ReaderOptions;

// A follower of the env's log whose output goes into a pipe.
class LogFollowerTest : public FakeEnvTest {
protected:
    void SetUp() override {
        FakeEnvTest::SetUp();
        ASSERT_EQ(::pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);        // a look may print nothing
        ASSERT_GT(::fcntl(fds[1], F_SETPIPE_SZ, 1024 * 1024), 0);  // a look's output at once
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
        for (ssize_t count; (count = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
            out.append(buffer, static_cast<std::size_t>(count));
        }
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

using trellis::test::lineBytes;

std::string record(const char16_t* message) {
    return lineBytes(std::u16string(u"01/05/26 08:05:09:250 | [INFO] |  |  |  |  |  |  | 1 | ") +
                     message);
}

void append(const std::string& path, const std::string& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "ab");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    std::fclose(file);
}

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

TEST_F(LogFollowerTest, OddByteCountsNeverShiftTheUnits) {
    const auto target = started();
    writeText(*target, 30, u"whole");
    EXPECT_EQ(look(), Messages{"whole"});
    const std::string next = record(u"next \u00e9\u4e2d") + record(u"after") + record(u"last");
    const struct {
        std::size_t cut;  // bytes of `next` written before the look
    } steps[] = {{1}, {7}, {8}, {41}, {121}};
    std::size_t written = 0;
    for (const auto& step : steps) {
        append(logPath(), next.substr(written, step.cut - written));
        written = step.cut;
        EXPECT_EQ(look(), Messages{}) << "at " << written;
    }
    append(logPath(), next.substr(written));
    EXPECT_EQ(look(), (Messages{"next \xC3\xA9\xE4\xB8\xAD", "after", "last"}));
    writeText(*target, 30, u"by the target");
    EXPECT_EQ(look(), Messages{"by the target"});
}

TEST_F(LogFollowerTest, AShortWriteCutBackIsReadAgainFromTheLinesStart) {
    const auto target = started();
    writeText(*target, 30, u"first");
    EXPECT_EQ(look(), Messages{"first"});
    const int64_t before = fileSize(logPath());
    append(logPath(), record(u"second").substr(0, 7));  // a write that stopped short
    EXPECT_EQ(look(), Messages{});
    ASSERT_EQ(::truncate(logPath().c_str(), before), 0);  // and the writer cut it back
    EXPECT_EQ(look(), Messages{}) << "nothing again, no piece";
    append(logPath(), record(u"second, whole") + record(u"third"));
    EXPECT_EQ(look(), (Messages{"second, whole", "third"}));

    // Cut back and written anew before the next look.
    append(logPath(), record(u"fourth").substr(0, 31));
    EXPECT_EQ(look(), Messages{});
    ASSERT_EQ(::truncate(logPath().c_str(), fileSize(logPath()) - 31), 0);
    append(logPath(), record(u"FOURTH, as written the second time"));
    EXPECT_EQ(look(), Messages{"FOURTH, as written the second time"});
}

TEST_F(LogFollowerTest, AFollowerStartedInTheMiddleReadsOnFromThere) {
    const auto target = started();
    writeText(*target, 30, u"one");
    const int64_t second = fileSize(logPath());
    writeText(*target, 30, u"two");
    std::string error;
    trellis::UniqueFd live = trellis::openLogFile(logPath(), error);
    ASSERT_TRUE(live.valid()) << error;
    follower->startFrom(std::move(live), second);
    writeText(*target, 30, u"three");
    EXPECT_EQ(look(), (Messages{"two", "three"}));
    // A roll is still seen from there.
    writeText(*target, 30, u"four");
    roll();
    writeText(*target, 30, u"five");
    EXPECT_EQ(look(), (Messages{"four", "five"}));
}

TEST_F(LogFollowerTest, ALineTooLongForAnyRecordArrivesInPiecesAndIsCutOnce) {
    const auto target = started();
    writeText(*target, 30, u"before");
    EXPECT_EQ(look(), Messages{"before"});
    const std::string longLine = lineBytes(std::u16string(3 * trellis::kLongestLineUnits, u'x'));
    const std::size_t piece = longLine.size() / 5 + 1;  // odd
    for (std::size_t at = 0; at < longLine.size() - 4; at += piece) {
        append(logPath(), longLine.substr(at, std::min(piece, longLine.size() - 4 - at)));
        EXPECT_EQ(look(), Messages{});
    }
    append(logPath(), longLine.substr(longLine.size() - 4));
    const Messages printed = look();
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_EQ(printed[0], std::string(trellis::kLongestLineUnits, 'x') +
                              " [trellis-log: line cut, " +
                              std::to_string(4 * trellis::kLongestLineUnits) + " more bytes]");
    writeText(*target, 30, u"after");
    EXPECT_EQ(look(), Messages{"after"});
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
