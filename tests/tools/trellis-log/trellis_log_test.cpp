// trellis-log, the program, on real logs: this user's log where Trellis
// writes it, another log by --file, a rolled set by --all, lines that are no
// records, and a log growing while a real trellis-log process follows it,
// with records written in pieces, rolls (copied and emptied in place, as the
// roller does), a file moved away and made anew, and a log that is not there
// yet. The records are written by the real file target on a FakeLogEnv (its
// own folder, a clock that moves only when told, a private lock).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/log_file_test_support.h"
#include "tests/tools/trellis-log/reader_test_support.h"

namespace brio::test {
namespace {

using namespace std::chrono_literals;
using trellis::test::ChildProcess;
using trellis::test::countOf;

constexpr const char* kReader = TRELLIS_LOG_PROGRAM;
constexpr int64_t kDayMs = 24 * 60 * 60 * 1000;

struct ReaderRun {
    int status = -1;
    std::string output;
    std::string errors;
};

ReaderRun runReader(const std::vector<std::string>& arguments,
                    const std::map<std::string, std::string>& environment = {}) {
    std::vector<std::string> command = {kReader};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const auto child = ChildProcess::start(command, environment);
    ReaderRun run;
    if (child == nullptr) return run;
    run.status = child->wait(20s);
    run.output = child->output();
    run.errors = child->errors();
    return run;
}

// The bytes of one line as the writer appends it.
std::string lineBytes(const std::u16string& line) {
    std::string bytes;
    for (const char16_t unit : line + u"\r\n") {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
}

void appendBytes(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

class TrellisLogTest : public FakeEnvTest {
protected:
    std::map<std::string, std::string> temporaryFolderOfThisEnv() const {
        return {{"TMPDIR", tmp() + "/"}};
    }

    void roll() { rollLog(env(), logPath()); }
};

TEST_F(TrellisLogTest, AloneItReadsThisUsersLogWhereTrellisWritesIt) {
    const auto target = started();
    writeText(*target, 30, u"first");
    writeText(*target, 40, u"second \u00e9");
    const ReaderRun run = runReader({}, temporaryFolderOfThisEnv());
    EXPECT_EQ(run.status, 0) << run.errors;
    std::string expected;
    for (const std::u16string& line : readLogLines(logPath())) expected += u8(line) + "\n";
    EXPECT_EQ(run.output, expected);
    EXPECT_EQ(messagesOf(run.output), (std::vector<std::string>{"first", "second \xC3\xA9"}));
}

TEST_F(TrellisLogTest, AllReadsTheRolledCopiesOldestFirstThenTheLog) {
    const auto target = started();
    writeBytesTo(logFolder() + "/dpx.trace", "keeplogs");  // no pruning of the older copies
    writeText(*target, 30, u"on the 5th");
    roll();
    env().advance(4 * kDayMs);  // the 9th
    writeText(*target, 30, u"on the 9th");
    roll();
    env().advance(1 * kDayMs);  // the 10th: its name sorts before the 9th's
    writeText(*target, 30, u"on the 10th");
    roll();
    writeText(*target, 30, u"live");
    ASSERT_EQ(rolledNames(),
              (std::vector<std::string>{"dpx.trace", "trellis 2026-1-10 08-05-09.log",
                                        "trellis 2026-1-5 08-05-09.log",
                                        "trellis 2026-1-9 08-05-09.log"}));

    const ReaderRun all = runReader({"--all", "--file", logPath()});
    EXPECT_EQ(all.status, 0) << all.errors;
    EXPECT_EQ(messagesOf(all.output),
              (std::vector<std::string>{"on the 5th", "on the 9th", "on the 10th", "live"}));
    EXPECT_EQ(messagesOf(runReader({"--file", logPath()}).output),
              std::vector<std::string>{"live"});
    EXPECT_EQ(messagesOf(runReader({"-a"}, temporaryFolderOfThisEnv()).output),
              (std::vector<std::string>{"on the 5th", "on the 9th", "on the 10th", "live"}));
}

TEST_F(TrellisLogTest, LinesThatAreNoRecordsArePrintedAsTheyStand) {
    const auto target = started();
    writeText(*target, 30, u"a record");
    appendBytes(logPath(), lineBytes(u"not a record | [INFO] | at all"));
    appendBytes(logPath(), lineBytes(u""));
    writeText(*target, 50, u"another record");
    appendBytes(logPath(), lineBytes(u"no CR LF at the end").substr(0, 2 * 19 + 1));

    const ReaderRun text = runReader({"--file", logPath()});
    EXPECT_EQ(text.status, 0) << text.errors;
    EXPECT_EQ(messagesOf(text.output),
              (std::vector<std::string>{"a record", "not a record | [INFO] | at all", "",
                                        "another record", "no CR LF at the end"}));
    // The filters cannot judge them, so they stay.
    EXPECT_EQ(messagesOf(runReader({"--file", logPath(), "--level", "ERROR"}).output),
              (std::vector<std::string>{"not a record | [INFO] | at all", "", "another record",
                                        "no CR LF at the end"}));
    const ReaderRun json = runReader({"--file", logPath(), "--output", "json", "--grep", "record"});
    EXPECT_EQ(countOf(json.output, "\n"), 3u) << json.output;
    EXPECT_NE(json.output.find("{\"message\":\"not a record | [INFO] | at all\"}\n"),
              std::string::npos)
        << json.output;
    EXPECT_NE(json.output.find("\"level\":\"ERROR\""), std::string::npos) << json.output;
}

TEST_F(TrellisLogTest, SinceUntilAndGrepOnTheLinesTimes) {
    const auto target = started();
    // FakeLogEnv's local time is UTC.
    const uint64_t start = static_cast<uint64_t>(FakeLogEnv::StartMs);
    writeText(*target, 30, u"at 08:05:09", start);
    writeText(*target, 30, u"at 09:00:00", start + 3291 * 1000 - 250);
    writeText(*target, 30, u"at 10:00:00", start + 6891 * 1000 - 250);
    const ReaderRun run = runReader({"--file", logPath(), "--since", "2026-01-05 09:00", "--until",
                                     "2026-01-05 09:59:59"},
                                    {{"TZ", "UTC"}});
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(messagesOf(run.output), std::vector<std::string>{"at 09:00:00"});
    EXPECT_EQ(messagesOf(runReader({"--file", logPath(), "-g", "at 1"}).output),
              std::vector<std::string>{"at 10:00:00"});
}

TEST_F(TrellisLogTest, AFileThatCannotBeReadFailsWithItsReason) {
    const ReaderRun missing = runReader({"--file", tmp() + "/missing.log"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.errors,
              "trellis-log: " + tmp() + "/missing.log: No such file or directory\n");
    EXPECT_TRUE(missing.output.empty());

    ASSERT_EQ(::mkfifo((tmp() + "/fifo").c_str(), 0600), 0);
    const ReaderRun fifo = runReader({"--file", tmp() + "/fifo"});
    EXPECT_EQ(fifo.status, 1) << "never blocks on a FIFO";
    EXPECT_EQ(fifo.errors, "trellis-log: " + tmp() + "/fifo: not a regular file\n");
}

TEST_F(TrellisLogTest, HelpVersionAndUsageErrors) {
    const ReaderRun help = runReader({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.output.rfind("usage: trellis-log [options]\n", 0), 0u);
    const ReaderRun version = runReader({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.output, std::string("trellis-log ") + TRELLIS_VERSION + "\n");
    const ReaderRun bad = runReader({"--level", "LOUD"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.errors.find("--level needs a number"), std::string::npos);
    EXPECT_NE(bad.errors.find("usage: trellis-log"), std::string::npos);
}

TEST_F(TrellisLogTest, FollowsTheLogAsItGrowsAndAcrossRolls) {
    const auto target = started();
    writeText(*target, 30, u"before following");
    auto reader = ChildProcess::start({kReader, "--follow", "--file", logPath()});
    ASSERT_NE(reader, nullptr);
    ASSERT_TRUE(reader->waitForOutput("before following", 10s)) << reader->errors();

    writeText(*target, 30, u"while following");
    ASSERT_TRUE(reader->waitForOutput("while following", 10s)) << reader->output();

    // A record written in two pieces is printed once, whole.
    const std::string piece =
        lineBytes(u"01/05/26 08:05:09:250 | [INFO] |  |  |  |  |  |  | 1 | in two pieces");
    appendBytes(logPath(), piece.substr(0, 21));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(reader->output().find("01/05/26 08:05:09:250 | [INFO] |  |  |  |  |  |  | 1 |"),
              std::string::npos)
        << "half a record was printed:\n"
        << reader->output();
    appendBytes(logPath(), piece.substr(21));
    ASSERT_TRUE(reader->waitForOutput("in two pieces", 10s)) << reader->output();

    // Records written just before a roll, that the reader had no time to
    // read from the live file, come from the roll's copy.
    writeText(*target, 30, u"just before the roll");
    writeText(*target, 30, u"also before the roll");
    roll();
    writeText(*target, 30, u"after the roll");
    ASSERT_TRUE(reader->waitForOutput("after the roll", 10s)) << reader->output();

    // A roll noticed before anything else is written, then one noticed only
    // after the emptied file has grown past where the reader stood.
    env().advance(2000);
    roll();
    std::this_thread::sleep_for(300ms);
    writeText(*target, 30, u"after the second roll");
    ASSERT_TRUE(reader->waitForOutput("after the second roll", 10s)) << reader->output();
    env().advance(2000);
    writeText(*target, 30, u"before the third roll, then a longer record to pass the old end");
    roll();
    for (int i = 0; i < 5; ++i)
        writeText(*target, 30, u"after the third roll, long enough to grow the file");
    ASSERT_TRUE(reader->waitForOutput("after the third roll", 10s, 5)) << reader->output();

    EXPECT_EQ(reader->stop(), 0) << reader->errors();
    EXPECT_EQ(messagesOf(reader->output()),
              (std::vector<std::string>{
                  "before following", "while following", "in two pieces", "just before the roll",
                  "also before the roll", "after the roll", "after the second roll",
                  "before the third roll, then a longer record to pass the old end",
                  "after the third roll, long enough to grow the file",
                  "after the third roll, long enough to grow the file",
                  "after the third roll, long enough to grow the file",
                  "after the third roll, long enough to grow the file",
                  "after the third roll, long enough to grow the file"}));
    EXPECT_TRUE(reader->errors().empty()) << reader->errors();
}

TEST_F(TrellisLogTest, FollowsAFileMovedAwayAndMadeAnew) {
    const auto first = started();
    writeText(*first, 30, u"in the first file");
    auto reader = ChildProcess::start({kReader, "-f", "-F", logPath()});
    ASSERT_NE(reader, nullptr);
    ASSERT_TRUE(reader->waitForOutput("in the first file", 10s)) << reader->errors();

    ASSERT_EQ(::rename(logPath().c_str(), (logPath() + ".moved").c_str()), 0);
    writeText(*first, 30, u"written after the move");  // still into the moved file
    const auto second = started();
    writeText(*second, 30, u"in the new file");
    ASSERT_TRUE(reader->waitForOutput("in the new file", 10s)) << reader->output();
    EXPECT_EQ(reader->stop(), 0);
    EXPECT_EQ(messagesOf(reader->output()),
              (std::vector<std::string>{"in the first file", "written after the move",
                                        "in the new file"}));
}

TEST_F(TrellisLogTest, FollowWithALevelWaitsForTheLogToAppear) {
    auto reader =
        ChildProcess::start({kReader, "--follow", "--level", "WARN"}, temporaryFolderOfThisEnv());
    ASSERT_NE(reader, nullptr);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(reader->errors(),
              "trellis-log: " + logPath() + ": No such file or directory; waiting for it\n");

    const auto target = started();
    writeText(*target, 30, u"an INFO record");
    writeText(*target, 40, u"a WARN record");
    writeText(*target, 50, u"an ERROR record");
    ASSERT_TRUE(reader->waitForOutput("an ERROR record", 10s))
        << reader->output() << reader->errors();
    EXPECT_EQ(reader->stop(), 0);
    EXPECT_EQ(messagesOf(reader->output()),
              (std::vector<std::string>{"a WARN record", "an ERROR record"}));
}

}  // namespace
}  // namespace brio::test
