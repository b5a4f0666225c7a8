// trellis-log, the program, on real logs: this user's log where Trellis
// writes it, another log by --file, a rolled set by --all, lines that are no
// records, and a log growing while a real trellis-log process follows it,
// with records written in pieces, rolls (copied and emptied in place, as the
// roller does), a file moved away and made anew, and a log that is not there
// yet. The records are written by the real file target on a FakeLogEnv (its
// own folder, a clock that moves only when told, a private lock), or, where
// a case needs chosen times and texts, as lines the way the own log writes
// them. Also: the spellings of the options and the one-line refusals, the
// levels, times and output forms on a fixture log, --lines and --reverse
// with --all and --follow, the memory a huge line costs, colour on a
// terminal only, and the pointer to the journal when the user service runs
// (systemctl stood in for by a script).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/log_file_test_support.h"
#include "tests/tools/trellis-log/reader_test_lines.h"
#include "tests/tools/trellis-log/reader_test_support.h"
#include "util/utf8_codec.h"

namespace brio::test {
namespace {

using namespace std::chrono_literals;
using trellis::test::ChildProcess;
using trellis::test::countOf;
using trellis::test::TemporaryFolder;

// The tests start this program as a process of its own. peakResidentKib and outputOnATerminal hand
// it to posix_spawn, which does not search PATH, so it has to be a path and not a bare program
// name.
constexpr const char* kReader = TRELLIS_LOG_PROGRAM;
constexpr int64_t kDayMs = 24 * 60 * 60 * 1000;

// What one finished run left behind. The status stays -1 when the program could not be started,
// which no test expects, so such a run fails the comparison of its status.
struct ReaderRun {
    int status = -1;
    std::string output;
    std::string errors;
};

// Runs the reader to its end with `arguments` after the program's name; `environment` carries the
// variables a test sets for the child, such as TMPDIR, TZ or PATH.
ReaderRun runReader(const std::vector<std::string>& arguments,
                    const std::map<std::string, std::string>& environment = {}) {
    std::vector<std::string> command = {kReader};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const auto child = ChildProcess::start(command, environment);
    ReaderRun run;
    if (child == nullptr) return run;
    // The texts are taken after the wait, because before it the program may still be printing.
    run.status = child->wait(20s);
    run.output = child->output();
    run.errors = child->errors();
    return run;
}

using trellis::test::lineBytes;

// A log file holding `lines`, each ended by CR LF, after the mark.
void writeLog(const std::string& path, const std::vector<std::u16string>& lines) {
    std::string bytes = "\xFF\xFE";
    for (const std::u16string& line : lines) bytes += lineBytes(line);
    writeBytesTo(path, bytes);
}

// A record line as the file target writes it, stamped `stamp`.
std::u16string recordLine(const std::string& stamp, const char16_t* level,
                          const std::u16string& message) {
    // Ten fields parted by " | ": time, level, four contexts of which only the second is set, two
    // details of which only the second is set, the thread 912 and the message.
    // OutputFormsShowTheLineAsTheFileHoldsIt and ColourOnATerminalOnly spell these values out, so
    // a change here has to be made there too.
    return trellis::toUtf16(stamp.c_str()) + u" | [" + level +
           u"] |  | Trellis |  |  |  | Trellis | 912 | " + message;
}

// The stamp of `seconds` since the epoch in UTC, as a line shows it.
std::string stampOf(int64_t seconds) {
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm calendar{};
    ::gmtime_r(&time, &calendar);
    // The text takes 21 characters and its final zero, so 32 is enough. The milliseconds are fixed
    // at 000: 1767600310 gives 01/05/26 08:05:10:000.
    char text[32];
    std::strftime(text, sizeof text, "%m/%d/%y %H:%M:%S:000", &calendar);
    return text;
}

// Adds raw bytes behind the file target's back, for lines and half lines the target would not
// write itself. The file has to exist, as nothing here creates it. A failed ASSERT leaves only
// this function, and the calling test goes on.
void appendBytes(const std::string& path, const std::string& bytes) {
    // O_APPEND puts the bytes at the end as it is at the moment of the write, so they follow
    // whatever the target has written meanwhile.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

class TrellisLogTest : public FakeEnvTest {
protected:
    // A reader started without --file looks for the log under TMPDIR; this leads it to the test's
    // folder and away from the log of whoever runs the tests.
    std::map<std::string, std::string> temporaryFolderOfThisEnv() const {
        return {{"TMPDIR", tmp() + "/"}};
    }

    // The copy's name holds the fake clock's date and time down to the second, so a test that
    // rolls more than once advances the clock in between to give each copy a name of its own.
    void roll() { rollLog(env(), logPath()); }
};

TEST_F(TrellisLogTest, AloneItReadsThisUsersLogWhereTrellisWritesIt) {
    const auto target = started();
    writeText(*target, 30, u"first");
    writeText(*target, 40, u"second \u00e9");
    const ReaderRun run = runReader({}, temporaryFolderOfThisEnv());
    EXPECT_EQ(run.status, 0) << run.errors;
    // The expected output is built from the file itself: every line in UTF-8 with "\n" in place of
    // CR LF. The second comparison then shows that the file holds just the two records written
    // above.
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
    // The fake clock starts on 2026-01-05, so four days lead to the 9th and one more to the 10th.
    // The time of day stays 08:05:09, as the names below show.
    env().advance(4 * kDayMs);  // the 9th
    writeText(*target, 30, u"on the 9th");
    roll();
    env().advance(1 * kDayMs);  // the 10th: its name sorts before the 9th's
    writeText(*target, 30, u"on the 10th");
    roll();
    writeText(*target, 30, u"live");
    // Sorted as text, 2026-1-10 comes before 2026-1-5 and 2026-1-9, because "1" sorts before "5"
    // and "9". This check makes sure the names really are in the wrong order, so that the reader
    // passes only if it orders the copies by their date.
    ASSERT_EQ(rolledNames(),
              (std::vector<std::string>{"dpx.trace", "trellis 2026-1-10 08-05-09.log",
                                        "trellis 2026-1-5 08-05-09.log",
                                        "trellis 2026-1-9 08-05-09.log"}));

    const ReaderRun all = runReader({"--all", "--file", logPath()});
    EXPECT_EQ(all.status, 0) << all.errors;
    EXPECT_EQ(messagesOf(all.output),
              (std::vector<std::string>{"on the 5th", "on the 9th", "on the 10th", "live"}));
    // Without --all the rolled copies stay unread, and only what was written after the last roll
    // is left.
    EXPECT_EQ(messagesOf(runReader({"--file", logPath()}).output),
              std::vector<std::string>{"live"});
    // The short option, with the log found through TMPDIR: the copies are looked for beside the
    // user's own log just as beside a named one.
    EXPECT_EQ(messagesOf(runReader({"-a"}, temporaryFolderOfThisEnv()).output),
              (std::vector<std::string>{"on the 5th", "on the 9th", "on the 10th", "live"}));
}

TEST_F(TrellisLogTest, LinesThatAreNoRecordsArePrintedAsTheyStand) {
    const auto target = started();
    writeText(*target, 30, u"a record");
    appendBytes(logPath(), lineBytes(u"not a record | [INFO] | at all"));
    appendBytes(logPath(), lineBytes(u""));
    writeText(*target, 50, u"another record");
    // The text has 19 characters, thus 38 bytes; the 39th is the first half of the CR. The reader
    // has to print the unfinished line at the end of the file and drop the odd byte.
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
    // Unlike the level, the expression does judge lines that are no records: the empty line and
    // the unfinished one do not contain "record" and go, which leaves three. In the json form each
    // of them takes one line, so counting "\n" counts objects.
    const ReaderRun json = runReader({"--file", logPath(), "--output", "json", "--grep", "record"});
    EXPECT_EQ(countOf(json.output, "\n"), 3u) << json.output;
    // A line that is no record has no fields to name, so its object holds the message alone, with
    // the whole line in it.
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
    // The clock starts at 08:05:09.250. Adding 3291 seconds (54 minutes 51 seconds) and taking off
    // the 250 ms gives 09:00:00.000 exactly; 6891 seconds is one hour more.
    writeText(*target, 30, u"at 09:00:00", start + 3291 * 1000 - 250);
    writeText(*target, 30, u"at 10:00:00", start + 6891 * 1000 - 250);
    // The record at 09:00:00.000 lies right on the lower limit and is kept, so --since includes
    // its own moment. TZ is set because the reader takes both the limits and the stamps as times
    // of its own zone.
    const ReaderRun run = runReader({"--file", logPath(), "--since", "2026-01-05 09:00", "--until",
                                     "2026-01-05 09:59:59"},
                                    {{"TZ", "UTC"}});
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(messagesOf(run.output), std::vector<std::string>{"at 09:00:00"});
    // "at 1" fits only "at 10:00:00", as the other two messages go on with a 0.
    EXPECT_EQ(messagesOf(runReader({"--file", logPath(), "-g", "at 1"}).output),
              std::vector<std::string>{"at 10:00:00"});
}

TEST_F(TrellisLogTest, AFileThatCannotBeReadFailsWithItsReason) {
    // Status 1 stands for a log that cannot be read; wrong usage gives 2, as
    // HelpVersionAndUsageErrors checks.
    const ReaderRun missing = runReader({"--file", tmp() + "/missing.log"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.errors,
              "trellis-log: " + tmp() + "/missing.log: No such file or directory\n");
    EXPECT_TRUE(missing.output.empty());

    // Nobody opens this FIFO for writing, and an ordinary open for reading would wait for a
    // writer. The run ends in time only if the reader finds out that it is no regular file without
    // such a wait.
    ASSERT_EQ(::mkfifo((tmp() + "/fifo").c_str(), 0600), 0);
    const ReaderRun fifo = runReader({"--file", tmp() + "/fifo"});
    EXPECT_EQ(fifo.status, 1) << "never blocks on a FIFO";
    EXPECT_EQ(fifo.errors, "trellis-log: " + tmp() + "/fifo: not a regular file\n");
}

TEST_F(TrellisLogTest, HelpVersionAndUsageErrors) {
    const ReaderRun help = runReader({"--help"});
    EXPECT_EQ(help.status, 0);
    // rfind with position 0 can match only at the very start, so this asks whether the help begins
    // with the usage line; the rest of the text is free to change.
    EXPECT_EQ(help.output.rfind("usage: trellis-log [options]\n", 0), 0u);
    EXPECT_EQ(runReader({"-h"}).output, help.output);
    const ReaderRun version = runReader({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.output, std::string("trellis-log ") + TRELLIS_VERSION + "\n");

    // The texts about unknown options, missing arguments and unwanted ones are worded as glibc's
    // getopt_long words them, and the reason after "[a:" as its regerror does, so another C
    // library would need other texts. In "-afx" the letters a and f are valid, and only the x is
    // named.
    const struct {
        std::vector<std::string> arguments;
        const char* line;
    } cases[] = {
        {{"--level", "LOUD"},
         "--level needs a number, a level (TRACE, DEBUG, INFO, WARN, ERROR, FATAL, NONE, ALL, "
         "or syslog's emerg ... debug) or a range such as WARN..ERROR, not LOUD"},
        {{"--bogus"}, "unrecognized option '--bogus'"},
        {{"-afx"}, "invalid option -- 'x'"},
        {{"-n"}, "option requires an argument -- 'n'"},
        {{"--since"}, "option '--since' requires an argument"},
        {{"--follow=1"}, "option '--follow' doesn't allow an argument"},
        {{"-o", "xml"}, "--output needs text, short, cat, json or json-pretty, not xml"},
        {{"--grep=[a"}, "--grep needs a regular expression: [a: Unmatched [, [^, [:, [., or [="},
        {{"-rf"}, "--reverse and --follow cannot be combined"},
        {{"trellis.log"}, "unexpected argument 'trellis.log' (a log to read is named with --file)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        const ReaderRun bad = runReader(c.arguments);
        EXPECT_EQ(bad.status, 2);
        EXPECT_EQ(bad.errors, std::string("trellis-log: ") + c.line +
                                  "\nTry 'trellis-log --help' for more information.\n");
        // Refused arguments must leave standard output empty, so that a pipe behind the reader
        // never takes an error for log lines.
        EXPECT_EQ(bad.output, "");
    }
}

// A log of chosen records (TZ=UTC for the reader): a fixed morning, a line
// that is no record, and two records of the last minutes.
class FixtureLogTest : public TrellisLogTest {
protected:
    void SetUp() override {
        // The base comes first, since it sets up the folder that tmp() names.
        TrellisLogTest::SetUp();
        path = tmp() + "/fixture.log";
        // The reader is a real process and goes by the system's clock, not by the fake one, so the
        // records for relative times are stamped from the real time. At 10 and 2 minutes back they
        // lie well to either side of a 5 minute limit: a case has about 3 minutes to run before
        // the younger one would fall out.
        const int64_t now = static_cast<int64_t>(std::time(nullptr));
        // The messages are chosen to be told apart by case (failed, Failed hard) and by escaping:
        // one holds real backslashes and a tab, another a backslash followed by the letter n,
        // which must not turn into a line break.
        writeLog(path,
                 {recordLine("01/05/26 08:05:09:250", u"TRACE", u"started"),
                  recordLine("01/05/26 08:05:10:000", u"DEBUG", u"C:\\dir\\file\tindented"),
                  recordLine("01/05/26 09:00:00:000", u"INFO", u"a \\n of two characters"),
                  recordLine("01/05/26 09:30:00:000", u"WARN", u"slow"),
                  recordLine("01/05/26 10:00:00:000", u"ERROR", u"failed"),
                  recordLine("01/05/26 10:00:01:000", u"FATAL", u"Failed hard"), u"continued text",
                  recordLine(stampOf(now - 600), u"INFO", u"ten minutes ago"),
                  recordLine(stampOf(now - 120), u"INFO", u"two minutes ago")});
    }

    // Puts the log's name before the case's own arguments and sets TZ to UTC, the zone in which
    // stampOf writes the recent stamps.
    ReaderRun read(const std::vector<std::string>& arguments) const {
        std::vector<std::string> command = {"--file", path};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return runReader(command, {{"TZ", "UTC"}});
    }

    std::string path;
};

using Messages = std::vector<std::string>;

TEST_F(FixtureLogTest, LevelsTimesExpressionsAndCounts) {
    // All nine lines in file order, for the cases that drop nothing and, turned round, for plain
    // -r.
    const Messages all = {"started",
                          "C:\\dir\\file\tindented",
                          "a \\n of two characters",
                          "slow",
                          "failed",
                          "Failed hard",
                          "continued text",
                          "ten minutes ago",
                          "two minutes ago"};
    // A single level keeps itself and what is more severe, while a range keeps what lies between
    // its ends in either order. 55 lies above ERROR, which is 50, and so leaves only FATAL. Both
    // time limits include their own moment: @1767607200 is 10:00:00 UTC and still keeps "failed",
    // while a start at 10:00:00:001 drops it.
    const struct {
        std::vector<std::string> arguments;
        // "continued text" has neither level nor time, so it stays under every -p, --since and
        // --until case and goes only by expression, count or order. Expressions are searched in
        // the whole line and not just in the message, which is why one for a bracketed level finds
        // records. -n counts what the filters left: with -p ERROR the last three are "failed",
        // "Failed hard" and "continued text".
        Messages messages;
    } cases[] = {
        {{}, all},
        {{"--level=warning"}, {"slow", "failed", "Failed hard", "continued text"}},
        {{"-p", "err"}, {"failed", "Failed hard", "continued text"}},
        {{"-p", "crit"}, {"Failed hard", "continued text"}},
        {{"-p", "Emerg"}, {"Failed hard", "continued text"}},
        {{"-p", "notice..warning"},
         {"a \\n of two characters", "slow", "continued text", "ten minutes ago",
          "two minutes ago"}},
        {{"-p", "WARN..ERROR"}, {"slow", "failed", "continued text"}},
        {{"-p", "error..warn"}, {"slow", "failed", "continued text"}},
        {{"-p", "debug..debug"}, {"C:\\dir\\file\tindented", "continued text"}},
        {{"-p", "55"}, {"Failed hard", "continued text"}},
        {{"-p", "ALL"}, all},
        {{"--since", "2026-01-05 09:30", "--until", "2026-01-05 10:00:00"},
         {"slow", "failed", "continued text"}},
        {{"-S", "2026-01-05 09:00:00 UTC", "-U", "2026-01-05T09:30"},
         {"a \\n of two characters", "slow", "continued text"}},
        {{"-S", "2026-01-05", "-U", "2026-01-05 08:05:09.250"}, {"started", "continued text"}},
        {{"-S", "01/05/26 10:00:00:001"},
         {"Failed hard", "continued text", "ten minutes ago", "two minutes ago"}},
        {{"--since", "-5min"}, {"continued text", "two minutes ago"}},
        {{"--since", "5 min ago"}, {"continued text", "two minutes ago"}},
        {{"--since", "15 min ago", "--until", "-5min"}, {"continued text", "ten minutes ago"}},
        {{"--since", "yesterday"}, {"continued text", "ten minutes ago", "two minutes ago"}},
        {{"--until", "@1767607200"},
         {"started", "C:\\dir\\file\tindented", "a \\n of two characters", "slow", "failed",
          "continued text"}},
        {{"-g", "fail"}, {"failed"}},
        {{"-g", "fail|slow"}, {"slow", "failed"}},
        {{"-ig", "FAIL"}, {"failed", "Failed hard"}},
        {{"-g", "FAIL", "--case-sensitive=no"}, {"failed", "Failed hard"}},
        {{"-g", "C:\\\\dir\\\\file\tind"}, {"C:\\dir\\file\tindented"}},
        {{"-g", "a \\\\n"}, {"a \\n of two characters"}},
        {{"-g", "^continued"}, {"continued text"}},
        {{"-g", "\\[(WARN|ERROR)\\]"}, {"slow", "failed"}},
        {{"-n", "2"}, {"ten minutes ago", "two minutes ago"}},
        {{"-n", "3", "-p", "ERROR"}, {"failed", "Failed hard", "continued text"}},
        {{"-n", "0"}, {}},
        {{"-n", "all"}, all},
        {{"-n", "100"}, all},
        {{"-r", "-n", "2"}, {"two minutes ago", "ten minutes ago"}},
        {{"-r", "-p", "FATAL"}, {"continued text", "Failed hard"}},
        {{"-rn1", "-g", "slow"}, {"slow"}},
        {{"-r"}, Messages(all.rbegin(), all.rend())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        const ReaderRun run = read(c.arguments);
        EXPECT_EQ(run.status, 0) << run.errors;
        // Compares messages only, in order, so a line printed twice, lost or out of place fails
        // the case; the form of the lines is left to OutputFormsShowTheLineAsTheFileHoldsIt.
        EXPECT_EQ(messagesOf(run.output), c.messages);
    }
}

TEST_F(FixtureLogTest, AcceptedSpellingsGiveTheSameOutput) {
    using Line = std::vector<std::string>;
    // Within a group only the spelling differs: values joined or apart, short options run
    // together, long names cut short (--lev, --out), 40 for WARN, -300s for five minutes. The
    // group of -o text also shows that text is the form used when none is asked for, and that
    // --no-color changes nothing when the output is no terminal.
    const std::vector<std::vector<Line>> groups = {
        {{"--level=warning"},
         {"--level", "warning"},
         {"-p", "warning"},
         {"-pWARN"},
         {"--lev", "40"}},
        {{"-n", "2", "-o", "json"},
         {"-n2", "--output=json"},
         {"--lines=2", "-ojson"},
         {"--lines", "2", "--out", "json"}},
        {{"-r", "-n", "3"}, {"--reverse", "--lines", "3"}, {"-rn3"}, {"-rn", "3"}},
        {{"--since", "-5min"},
         {"--since=-5min"},
         {"-S-5min"},
         {"--since", "5 min ago"},
         {"-S", "-300s"}},
        {{"-o", "text"}, {"-o", "short"}, {}, {"--no-color"}},
        {{"-i", "-g", "FAILED"}, {"-ig", "FAILED"}, {"--grep=FAILED", "--case-sensitive=no"}},
    };
    for (const auto& group : groups) {
        SCOPED_TRACE(::testing::PrintToString(group[0]));
        const ReaderRun first = read(group[0]);
        EXPECT_EQ(first.status, 0) << first.errors;
        // Without this a group whose spellings all printed nothing would count as equal.
        EXPECT_FALSE(first.output.empty());
        for (const Line& spelling : group) {
            SCOPED_TRACE(::testing::PrintToString(spelling));
            const ReaderRun run = read(spelling);
            EXPECT_EQ(run.status, 0) << run.errors;
            EXPECT_EQ(run.output, first.output);
        }
    }
}

TEST_F(FixtureLogTest, OutputFormsShowTheLineAsTheFileHoldsIt) {
    // The one record with backslashes and a tab: the text forms must show them unchanged, while
    // the JSON forms must escape them.
    const std::string line =
        "01/05/26 08:05:10:000 | [DEBUG] |  | Trellis |  |  |  | Trellis | 912 | "
        "C:\\dir\\file\tindented";
    // The stamp is given three ways: as the log holds it, in ISO form with the zone's offset, and
    // as microseconds since the epoch in a string. 1767600310 seconds are 08:05:10 UTC on
    // 2026-01-05. Empty fields are kept as empty strings, and the order of the keys is part of the
    // comparison.
    const std::string json =
        "{\"time\":\"01/05/26 08:05:10:000\",\"time_iso\":\"2026-01-05T08:05:10.000+00:00\","
        "\"time_usec\":\"1767600310000000\",\"level\":\"DEBUG\",\"context1\":\"\","
        "\"context2\":\"Trellis\",\"context3\":\"\",\"context4\":\"\",\"detail1\":\"\","
        "\"detail2\":\"Trellis\",\"thread\":\"912\",\"message\":\"C:\\\\dir\\\\file\\tindented\"}";
    const struct {
        const char* form;
        std::string expected;
    } cases[] = {
        {"text", line + "\n"},
        {"short", line + "\n"},
        {"cat", "C:\\dir\\file\tindented\n"},
        {"json", json + "\n"},
        {"json-pretty",
         "{\n\t\"time\" : \"01/05/26 08:05:10:000\",\n\t\"time_iso\" : "
         "\"2026-01-05T08:05:10.000+00:00\",\n\t\"time_usec\" : \"1767600310000000\",\n\t"
         "\"level\" : \"DEBUG\",\n\t\"context1\" : \"\",\n\t\"context2\" : \"Trellis\",\n\t"
         "\"context3\" : \"\",\n\t\"context4\" : \"\",\n\t\"detail1\" : \"\",\n\t"
         "\"detail2\" : \"Trellis\",\n\t\"thread\" : \"912\",\n\t\"message\" : "
         "\"C:\\\\dir\\\\file\\tindented\"\n}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.form);
        // The word occurs in one record only, so the whole output can be compared byte for byte.
        const ReaderRun run = read({"-o", c.form, "-g", "indented"});
        EXPECT_EQ(run.status, 0) << run.errors;
        EXPECT_EQ(run.output, c.expected);
    }
    // The time of the other zone, and a line that is no record.
    const ReaderRun berlin = runReader({"--file", path, "-o", "json", "-n", "1", "-p", "FATAL"},
                                       {{"TZ", "Europe/Berlin"}});
    // -p FATAL leaves "Failed hard" and "continued text", and -n 1 keeps the later of them, the
    // line without a time. Its object therefore shows no trace of the zone.
    EXPECT_EQ(berlin.output, "{\"message\":\"continued text\"}\n");
    const ReaderRun fatal =
        runReader({"--file", path, "-o", "json", "-g", "hard"}, {{"TZ", "Europe/Berlin"}});
    // The stamp is local time, so in Berlin 10:00:01 is 09:00:01 UTC: 1767603601 seconds, 3600
    // fewer than the same stamp would give with TZ=UTC.
    EXPECT_NE(fatal.output.find("\"time_iso\":\"2026-01-05T10:00:01.000+01:00\","
                                "\"time_usec\":\"1767603601000000\""),
              std::string::npos)
        << fatal.output;
}

TEST_F(TrellisLogTest, LinesAndReverseCountOverTheRolledCopiesToo) {
    const auto target = started();
    writeBytesTo(logFolder() + "/dpx.trace", "keeplogs");
    writeText(*target, 30, u"one");
    writeText(*target, 30, u"two");
    roll();
    // One second is the smallest step that shows in a copy's name, so the second roll gets a name
    // of its own.
    env().advance(1000);
    writeText(*target, 30, u"three");
    roll();
    env().advance(1000);
    writeText(*target, 30, u"four");
    writeText(*target, 30, u"five");
    // Each roll starts the file again with the header's four records.
    const auto read = [&](const std::vector<std::string>& arguments) {
        // The expression keeps just the five numbered records, so the counts below speak of these
        // and of nothing else the files may hold.
        std::vector<std::string> command = {"--file", logPath(), "-g", "one|two|three|four|five"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        const ReaderRun run = runReader(command);
        EXPECT_EQ(run.status, 0) << run.errors;
        return messagesOf(run.output);
    };
    // Three are asked for, but the live file has only two that match; without -a the count does
    // not reach back into the copies.
    EXPECT_EQ(read({"-n", "3"}), (Messages{"four", "five"}));
    // Four reach back over both copies: "four" and "five" from the live file, "three" from the
    // younger copy and "two" from the older, still printed oldest first.
    EXPECT_EQ(read({"-a", "-n", "4"}), (Messages{"two", "three", "four", "five"}));
    EXPECT_EQ(read({"-a", "-n", "1"}), (Messages{"five"}));
    EXPECT_EQ(read({"-an9"}), (Messages{"one", "two", "three", "four", "five"}));
    // The same four records as with -a -n 4, turned round: -n picks the last ones first, and -r
    // then reverses what was picked.
    EXPECT_EQ(read({"-a", "-r", "-n", "4"}), (Messages{"five", "four", "three", "two"}));
    EXPECT_EQ(read({"-ar"}), (Messages{"five", "four", "three", "two", "one"}));
}

TEST_F(TrellisLogTest, LinesWithFollowPrintTheLastOnesThenWhatArrives) {
    const auto target = started();
    for (const char16_t* text : {u"one", u"two", u"three"}) writeText(*target, 30, text);
    // "unfinished, " has 12 characters, thus 24 bytes, so the cut leaves off exactly the CR LF,
    // and the log ends in a line that is still being written.
    appendBytes(logPath(), lineBytes(u"unfinished, ").substr(0, 24));

    // Three readers on one log: the last two lines, none, and the last one of level WARN. The
    // unfinished line must not count as one of them, or the first reader would start with "three"
    // instead of "two".
    auto lastTwo = ChildProcess::start({kReader, "-n", "2", "-f", "--file", logPath()});
    auto none = ChildProcess::start({kReader, "-fn0", "--file", logPath()});
    auto lastOneWarn = ChildProcess::start({kReader, "-fn1", "-p", "WARN", "--file", logPath()});
    ASSERT_TRUE(lastTwo != nullptr && none != nullptr && lastOneWarn != nullptr);
    ASSERT_TRUE(lastTwo->waitForOutput("three", 10s)) << lastTwo->errors();
    // Neither of them has anything to print yet, so there is no output to wait for, and only time
    // can tell.
    std::this_thread::sleep_for(500ms);  // the other two have looked at the log too
    // The rest from byte 24 on, CR LF included, completes the line. Each reader must print it
    // whole and once, though its first half was there before the reader started.
    appendBytes(logPath(), lineBytes(u"unfinished, then ended").substr(24));
    writeText(*target, 40, u"a warning");
    for (ChildProcess* reader : {lastTwo.get(), none.get(), lastOneWarn.get()}) {
        // The warning is the last thing written, so once it shows, all that was to come before it
        // has been printed as well.
        ASSERT_TRUE(reader->waitForOutput("a warning", 10s)) << reader->output();
        EXPECT_EQ(reader->stop(), 0);
    }
    EXPECT_EQ(messagesOf(lastTwo->output()),
              (Messages{"two", "three", "unfinished, then ended", "a warning"}));
    EXPECT_EQ(messagesOf(none->output()), (Messages{"unfinished, then ended", "a warning"}));
    // No ended line before was a warning; a line that is no record line is kept.
    EXPECT_EQ(messagesOf(lastOneWarn->output()), (Messages{"unfinished, then ended", "a warning"}));
}

// The peak resident size in KiB of `command` run to its end, its output
// thrown away.
long peakResidentKib(const std::vector<std::string>& command) {
    // posix_spawn takes writable char pointers. They point into this copy, which is left unchanged
    // until the child has been started.
    std::vector<std::string> words = command;
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The output goes straight to /dev/null, so that a huge line is neither collected in the test
    // nor held up by a full pipe.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int spawned = ::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    rusage usage{};
    // wait4 reports on this one child, whereas getrusage for children would give the largest of
    // all those run so far. A child that failed or was killed counts as no measurement and gives
    // -1, which the callers refuse with ASSERT_GT.
    if (::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return -1;
    }
    // Linux gives ru_maxrss in KiB, the unit in which the caller states its limit.
    return usage.ru_maxrss;
}

TEST_F(TrellisLogTest, AHugeLineCostsAFractionOfItsSize) {
    const std::string path = tmp() + "/huge.log";
    // 96 MiB in the file, two bytes for each x, so 50331648 characters in a single line.
    constexpr std::size_t kLineBytes = 96u << 20;
    {
        // The inner block closes the stream, and with that writes out what it still holds, before
        // the first reader opens the file.
        std::ofstream out(path, std::ios::binary);
        out << "\xFF\xFE" << lineBytes(u"01/05/26 08:05:09:250 | [INFO] |  |  |  |  |  |  | 1 | a");
        // 32768 characters take 65536 bytes; cutting there leaves off the CR LF that lineBytes
        // adds, so the 1536 blocks run together into one line.
        const std::string block = lineBytes(std::u16string(32 * 1024, u'x')).substr(0, 64 * 1024);
        for (std::size_t written = 0; written < kLineBytes; written += block.size()) out << block;
        // An empty line's bytes are just CR LF, which here end the huge line. The short record
        // after it shows whether the reader finds its way back to the next line.
        out << lineBytes(u"")
            << lineBytes(u"01/05/26 08:05:09:250 | [INFO] |  |  |  |  |  |  | 1 | z");
    }
    // No line is asked for, so this is what the program takes by itself. Subtracting it below
    // leaves what reading the huge line adds.
    const long small = peakResidentKib({kReader, "--file", path, "-n", "0"});
    ASSERT_GT(small, 0);
    // Plain, as JSON, matched against an expression, reversed and counted from the end: each has a
    // reason of its own to hold on to text, so each is measured separately.
    const struct {
        std::vector<std::string> arguments;
    } cases[] = {
        {{}}, {{"-o", "json"}}, {{"-g", "x{3}"}}, {{"-r"}}, {{"-n", "2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        std::vector<std::string> command = {kReader, "--file", path};
        command.insert(command.end(), c.arguments.begin(), c.arguments.end());
        const long peak = peakResidentKib(command);
        ASSERT_GT(peak, 0);
        // Far below the line itself (the reader once needed three times it).
        EXPECT_LT(peak - small, static_cast<long>(kLineBytes / 1024 / 8))
            << "peak " << peak << " KiB, " << small << " KiB without reading";
    }
    const ReaderRun shown = runReader({"--file", path, "-n", "3"});
    // 65536 characters are shown, and the rest is given in bytes of the file, two for each
    // character: 100663296 - 131072 = 100532224.
    EXPECT_EQ(shown.output, "01/05/26 08:05:09:250 | [INFO] |  |  |  |  |  |  | 1 | a\n" +
                                std::string(65536, 'x') + " [trellis-log: line cut, " +
                                std::to_string(kLineBytes - 2 * 65536) + " more bytes]\n" +
                                "01/05/26 08:05:09:250 | [INFO] |  |  |  |  |  |  | 1 | z\n")
        << shown.output.substr(0, 200);
}

// Runs `command` with a terminal as its standard output; what it printed.
std::string outputOnATerminal(const std::vector<std::string>& command,
                              const std::map<std::string, std::string>& environment) {
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // The failure comes back as a text, so that the exact comparison of the coloured output fails
    // and shows it.
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return "no pty";
    const std::string terminal = ::ptsname(master);
    std::vector<std::string> words = command;
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<std::string> texts;
    // NO_COLOR and TERM of whoever runs the tests would decide about colour, so they are left out
    // unless the case sets them. Names the case sets are left out too, so that none stands twice
    // in the child's environment.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        if (name != "NO_COLOR" && name != "TERM" && environment.count(name) == 0) {
            texts.push_back(text);
        }
    }
    for (const auto& [name, value] : environment) texts.push_back(name + "=" + value);
    // The pointers are taken only when the list is complete, since a growing vector moves its
    // strings and would leave earlier pointers dangling.
    std::vector<char*> envp;
    for (std::string& text : texts) envp.push_back(text.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only standard output becomes the terminal; input and error output stay those of the test.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, terminal.c_str(), O_WRONLY, 0);
    pid_t child = 0;
    const int spawned = ::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    std::string output;
    if (spawned == 0) {
        // The child is waited for before anything is read, so its whole output has to fit in the
        // terminal's buffer, as the four short lines of these cases do. A longer one would block
        // the child, and this wait with it.
        int status = 0;
        ::waitpid(child, &status, 0);
        // Without O_NONBLOCK a read with nothing left could wait for more. This way the loop ends
        // at the first read that brings no bytes, whether that is an end or an error.
        const int flags = ::fcntl(master, F_GETFL);
        ::fcntl(master, F_SETFL, flags | O_NONBLOCK);
        char buffer[4096];
        for (ssize_t count; (count = ::read(master, buffer, sizeof buffer)) > 0;) {
            output.append(buffer, static_cast<std::size_t>(count));
        }
    }
    ::close(master);
    return output;
}

TEST_F(FixtureLogTest, ColourOnATerminalOnly) {
    // WARN and above, plus the line that is no record, make exactly four lines: one in yellow, two
    // in red and one without colour. The colour is reset before the line's end, so it does not run
    // on into the next line.
    const std::vector<std::string> command = {kReader, "--file", path, "-p", "WARN", "-n", "4"};
    const std::string coloured = outputOnATerminal(command, {{"TERM", "xterm"}});
    // The terminal turns each "\n" into "\r\n".
    EXPECT_EQ(coloured,
              "\x1B[1;33m01/05/26 09:30:00:000 | [WARN] |  | Trellis |  |  |  | Trellis | 912 | "
              "slow\x1B[0m\r\n\x1B[1;31m01/05/26 10:00:00:000 | [ERROR] |  | Trellis |  |  |  | "
              "Trellis | 912 | failed\x1B[0m\r\n\x1B[1;31m01/05/26 10:00:01:000 | [FATAL] |  | "
              "Trellis |  |  |  | Trellis | 912 | Failed hard\x1B[0m\r\ncontinued text\r\n");
    // Each case changes one thing against the coloured run above, so a failure names the one rule
    // that did not hold.
    const struct {
        const char* name;
        std::vector<std::string> extra;
        std::map<std::string, std::string> environment;
    } plain[] = {
        {"--no-color", {"--no-color"}, {{"TERM", "xterm"}}},
        {"NO_COLOR", {}, {{"TERM", "xterm"}, {"NO_COLOR", "1"}}},
        {"TERM=dumb", {}, {{"TERM", "dumb"}}},
        {"JSON", {"-o", "json"}, {{"TERM", "xterm"}}},
    };
    for (const auto& c : plain) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments = command;
        arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
        const std::string output = outputOnATerminal(arguments, c.environment);
        // No output at all would pass the search for an escape character as well.
        EXPECT_FALSE(output.empty());
        EXPECT_EQ(output.find('\x1B'), std::string::npos) << output;
    }
    EXPECT_EQ(read({"-p", "WARN"}).output.find('\x1B'), std::string::npos) << "not a terminal";
}

// A folder holding a `systemctl` that answers as the user instance would,
// for the reader to find on its PATH.
std::string fakeSystemctl(const std::string& folder, const std::string& body) {
    const std::string bin = folder + "/bin";
    ::mkdir(bin.c_str(), 0700);
    const std::string script = bin + "/systemctl";
    writeBytesTo(script, "#!/bin/sh\n" + body + "\n");
    ::chmod(script.c_str(), 0700);
    return bin;
}

TEST_F(TrellisLogTest, AMissingOwnLogPointsToTheJournalWhileTheServiceRuns) {
    // Begins with the "; " that joins it to the plain error. The following reader puts the same
    // words in parentheses, so the test drops these two characters there with substr(2).
    const std::string hint =
        "; trellis-host runs as a user service and its records go to the journal: "
        "journalctl --user -u trellis-host";
    const std::string missing = "trellis-log: " + logPath() + ": No such file or directory";
    // Answers 0 only to exactly this question and 9 to any other, so a reader that asked about
    // another unit, or left out --user, would get no hint and fail the test.
    const std::string active = fakeSystemctl(
        tmp(), "[ \"$*\" = \"--user --quiet is-active trellis-host.service\" ] && exit 0; exit 9");
    auto environment = temporaryFolderOfThisEnv();
    environment["PATH"] = active;

    const ReaderRun pointed = runReader({}, environment);
    EXPECT_EQ(pointed.status, 1);
    EXPECT_EQ(pointed.errors, missing + hint + "\n");

    auto following = ChildProcess::start({kReader, "-f"}, environment);
    ASSERT_NE(following, nullptr);
    // A following reader with no log prints nothing to standard output, so the test gives it time
    // to ask systemctl and write its message.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(following->stop(), 0);
    EXPECT_EQ(following->errors(), missing + "; waiting for it (" + hint.substr(2) + ")\n");

    // A log named by --file is the user's own business.
    const ReaderRun named = runReader({"--file", tmp() + "/other.log"}, environment);
    EXPECT_EQ(named.errors, "trellis-log: " + tmp() + "/other.log: No such file or directory\n");

    // In none of these may the hint appear, and what systemctl itself prints to its error output
    // must not get into the reader's. The last one sleeps for 30 seconds; exec puts the sleep in
    // the shell's own process, so ending the script ends the sleep.
    const struct {
        const char* name;
        std::string body;
    } notRunning[] = {
        {"inactive", "exit 3"},
        {"no user bus", "echo 'Failed to connect to bus: No medium found' >&2; exit 1"},
        {"a manager that never answers", "exec /bin/sleep 30"},
    };
    for (const auto& c : notRunning) {
        SCOPED_TRACE(c.name);
        // A folder for each case, so that every script is written afresh and none finds the script
        // of the case before it.
        TemporaryFolder other("trellis-log-systemctl-");
        environment["PATH"] = fakeSystemctl(other.path(), c.body);
        const auto started = std::chrono::steady_clock::now();
        const ReaderRun plain = runReader({}, environment);
        // Far less than the 30 seconds of the sleeping script: the reader has to give up on an
        // answer by itself and then report the missing log as usual.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
        EXPECT_EQ(plain.status, 1);
        EXPECT_EQ(plain.errors, missing + "\n");
    }
    environment["PATH"] = tmp() + "/nowhere";
    EXPECT_EQ(runReader({}, environment).errors, missing + "\n") << "no systemctl at all";
}

TEST_F(TrellisLogTest, FollowsTheLogAsItGrowsAndAcrossRolls) {
    const auto target = started();
    writeText(*target, 30, u"before following");
    auto reader = ChildProcess::start({kReader, "--follow", "--file", logPath()});
    ASSERT_NE(reader, nullptr);
    // Waiting for the old record first makes sure the reader has opened the log, so that what
    // follows really is followed and not just found there at the start.
    ASSERT_TRUE(reader->waitForOutput("before following", 10s)) << reader->errors();

    writeText(*target, 30, u"while following");
    ASSERT_TRUE(reader->waitForOutput("while following", 10s)) << reader->output();

    // A record written in two pieces is printed once, whole.
    const std::string piece =
        lineBytes(u"01/05/26 08:05:09:250 | [INFO] |  |  |  |  |  |  | 1 | in two pieces");
    // 21 bytes are ten characters and half of the eleventh, so the cut falls inside the stamp and
    // inside a character.
    appendBytes(logPath(), piece.substr(0, 21));
    // Long enough for the reader to look at the log and see the half record, which the next check
    // needs to mean anything.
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
    // The roll empties the file at once after the two records. If the reader had not got to them
    // yet, they now stand only in the copy.
    roll();
    writeText(*target, 30, u"after the roll");
    ASSERT_TRUE(reader->waitForOutput("after the roll", 10s)) << reader->output();

    // A roll noticed before anything else is written, then one noticed only
    // after the emptied file has grown past where the reader stood.
    env().advance(2000);
    roll();
    // The pause lets the reader see the emptied file while it is still empty, the first of the two
    // ways to notice a roll.
    std::this_thread::sleep_for(300ms);
    writeText(*target, 30, u"after the second roll");
    ASSERT_TRUE(reader->waitForOutput("after the second roll", 10s)) << reader->output();
    env().advance(2000);
    writeText(*target, 30, u"before the third roll, then a longer record to pass the old end");
    roll();
    // No pause this time: five records are longer than the two that stood there before the roll,
    // so the file's size alone would not show that it had been emptied.
    for (int i = 0; i < 5; ++i)
        writeText(*target, 30, u"after the third roll, long enough to grow the file");
    ASSERT_TRUE(reader->waitForOutput("after the third roll", 10s, 5)) << reader->output();

    EXPECT_EQ(reader->stop(), 0) << reader->errors();
    // The full list in order: a record lost at a roll, or printed from both the live file and its
    // copy, makes it differ. The five equal records count one by one.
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

    // The target's open file moves along with its new name, unlike in a roll, where the log stays
    // the same file and is only emptied.
    ASSERT_EQ(::rename(logPath().c_str(), (logPath() + ".moved").c_str()), 0);
    writeText(*first, 30, u"written after the move");  // still into the moved file
    // A second target makes a new file at the old path, while the first still holds the moved one.
    const auto second = started();
    writeText(*second, 30, u"in the new file");
    ASSERT_TRUE(reader->waitForOutput("in the new file", 10s)) << reader->output();
    EXPECT_EQ(reader->stop(), 0);
    // The record written after the move comes before the new file's, so the reader must finish the
    // file it has open before it turns to the one now at the path.
    EXPECT_EQ(messagesOf(reader->output()),
              (std::vector<std::string>{"in the first file", "written after the move",
                                        "in the new file"}));
}

TEST_F(TrellisLogTest, FollowWithALevelWaitsForTheLogToAppear) {
    auto environment = temporaryFolderOfThisEnv();
    environment["PATH"] = tmp() + "/nowhere";  // no systemctl to ask about the service
    auto reader = ChildProcess::start({kReader, "--follow", "--level", "WARN"}, environment);
    ASSERT_NE(reader, nullptr);
    // Time for the reader to find no log and say so. The exact comparison also fails if the
    // message is repeated at each look.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(reader->errors(),
              "trellis-log: " + logPath() + ": No such file or directory; waiting for it\n");

    const auto target = started();
    // Levels 30, 40 and 50 are INFO, WARN and ERROR. The first must not be printed, though it is
    // the first record of a log that has only just appeared.
    writeText(*target, 30, u"an INFO record");
    writeText(*target, 40, u"a WARN record");
    writeText(*target, 50, u"an ERROR record");
    // The ERROR record is written last, so once it shows, the reader has already dealt with the
    // INFO record, and its absence below means that it was filtered.
    ASSERT_TRUE(reader->waitForOutput("an ERROR record", 10s))
        << reader->output() << reader->errors();
    EXPECT_EQ(reader->stop(), 0);
    EXPECT_EQ(messagesOf(reader->output()),
              (std::vector<std::string>{"a WARN record", "an ERROR record"}));
}

}  // namespace
}  // namespace brio::test
