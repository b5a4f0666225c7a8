// The log file's life on disk (LogFileRoller, through its target) on a
// FakeLogEnv: real files in the env's own folder, a clock that stands still
// and chosen operations that fail. The byte-order-mark test and set-aside,
// the size limits, rolls (files grown with ftruncate, not by writing
// records) and their faults, dated names, pruning with "keeplogs", and
// symbolic links or foreign folders on the way; a few faults provoked on the
// real file system beside the injected ones.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "tests/support/log_file_test_support.h"

namespace brio::test {
namespace {

using Operation = FakeLogEnv::Operation;

// Held in 64 bits, as the file sizes and limits built from it are.
constexpr int64_t MiB = 1024 * 1024;
// The dated name of FakeLogEnv::StartMs (2026-01-05 08:05:09 UTC).
constexpr char RolledAtStart[] = "trellis 2026-1-5 08-05-09.log";
// Where a roll writes its copy until it is whole.
constexpr char16_t PartialCopy[] = u".trellis.log.roll";

using LogFileRollerTest = FakeEnvTest;

// One UTF-16 line as the line writer puts it into the file.
std::string lineBytes(const std::string& ascii) {
    // Correct for ASCII only: each character becomes its low byte and a zero byte, and the line
    // end is added here, so callers pass the bare text. "new" gives ten bytes: n 0 e 0 w 0 \r 0 \n
    // 0.
    std::string bytes;
    for (const char c : ascii + "\r\n") {
        bytes.push_back(c);
        bytes.push_back('\0');
    }
    return bytes;
}

// Starts a target over an existing file and writes one line. There are two outcomes: the old file
// moves whole to its dated name and a new one begins with the mark, or the old file stays and the
// line lands behind its content. Even when the move is impossible the line must reach the log.
TEST_F(LogFileRollerTest,
       FileWithoutByteOrderMarkIsSetAsideUnlessItsDatedNameIsTakenOrTheMoveFails) {
    enum Obstacle { None, DatedNameTaken, MoveFails };
    const struct {
        const char* label;
        // A std::string and not a char pointer because the UTF-16 contents hold zero bytes. Those
        // two are built with their length, 8: two bytes of mark and three characters of two bytes.
        // Without the length they would end at the first zero.
        std::string content;
        Obstacle obstacle;
        // True also for the empty file and for a lone FF: half a mark is no mark.
        bool setAside;
    } cases[] = {
        {"empty", "", None, true},
        {"utf-8", "old text\r\n", None, true},
        {"one byte", "\xFF", None, true},
        {"utf-16le",
         std::string("\xFF\xFE"
                     "o\0l\0d\0",
                     8),
         None, false},
        {"utf-16be", std::string("\xFE\xFF\0o\0l\0d", 8), None, false},
        {"dated name taken", "old", DatedNameTaken, false},
        {"the move fails", "old", MoveFails, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The clock stands still, so the cases would share one dated name. In a common folder the
        // file set aside by the first case would be the obstacle of the next.
        useFreshEnv();
        makeLogFolder();
        writeBytesTo(logPath(), c.content);
        // Both obstacles must be in place before the target starts, since the old file is examined
        // and moved on the way to the first line.
        if (c.obstacle == DatedNameTaken) writeBytesTo(logFolder() + "/" + RolledAtStart, "taken");
        if (c.obstacle == MoveFails) env().fail(Operation::Rename, 1, u"", FakeLogEnv::Always);

        const auto target = started();
        target->writeLine(u"new");
        if (c.setAside) {
            EXPECT_EQ(rolledNames(), std::vector<std::string>{RolledAtStart});
            EXPECT_EQ(readBytes(logFolder() + "/" + RolledAtStart), c.content);
            // Two bytes of mark and ten of text: the new file holds nothing of the old one.
            EXPECT_EQ(readBytes(logPath()), "\xFF\xFE" + lineBytes("new"));
        } else {
            // The old file is appended to as it stands, without a mark.
            EXPECT_EQ(readBytes(logPath()), c.content + lineBytes("new"));
            // A taken name must keep its content. The move may not overwrite an earlier rolled
            // log, even at the price of leaving the unmarked file in use.
            if (c.obstacle == DatedNameTaken) {
                EXPECT_EQ(readBytes(logFolder() + "/" + RolledAtStart), "taken");
            } else {
                // Reached by the two marked files, which need no move, and by the failed move,
                // which must not leave a dated file behind.
                EXPECT_TRUE(rolledNames().empty());
            }
        }
    }
}

// The lower the threshold, the larger the file may grow: 50 MiB at 10, 20 MiB at 20, and 10 MiB
// from 30 on. Both sides of each limit are tried, because the roll is due at the limit itself and
// not one byte above it.
TEST_F(LogFileRollerTest, SizeLimitDependsOnTheThreshold) {
    const struct {
        int32_t threshold;
        int64_t limit;
    } cases[] = {{10, 50 * MiB}, {20, 20 * MiB}, {30, 10 * MiB}, {40, 10 * MiB}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.threshold);
        useFreshEnv();
        const auto target = placedTarget(c.threshold, env());
        ASSERT_EQ(target->levelThreshold(), c.threshold);

        // One byte short of the limit: checkRoll answers true although it rolled nothing. Its
        // result says that the log can be used, not that a roll took place; the pending header
        // tells the two apart.
        extendTo(logPath(), c.limit - 1);
        EXPECT_TRUE(target->checkRoll());
        EXPECT_TRUE(rolledNames().empty());
        EXPECT_FALSE(target->isHeaderPending());

        // Growing the same file by one byte makes the roll due. At threshold 30 that is the step
        // from 10485759 to 10485760 bytes.
        extendTo(logPath(), c.limit);
        EXPECT_TRUE(target->checkRoll());
        EXPECT_EQ(rolledNames(), std::vector<std::string>{RolledAtStart});
        EXPECT_EQ(fileSize(logFolder() + "/" + RolledAtStart), c.limit);
        // The live file is cut back to its mark and not to nothing. An empty file would count as
        // unmarked at the next opening and be set aside, as the first test shows.
        EXPECT_EQ(readBytes(logPath()), "\xFF\xFE");
        // The new file has no header block yet. The flag stays set after checkRoll, for the header
        // is not written by the roll itself.
        EXPECT_TRUE(target->isHeaderPending());
    }
}

// Opens of paths holding "trellis.log" during a roll: 1 the size test, 2 the
// copy's source, 3 the copy under its hidden name ".trellis.log.roll", 4 and
// 5 the emptying (the mark test, the cut back to the mark), 6 the reopen's
// mark test, 7 and 8 the reopen itself.
TEST_F(LogFileRollerTest, FaultsDuringARollNeverLoseTheLiveLogNorLeaveACopyCutShort) {
    const struct {
        const char* label;
        // Sets the fault of the case. The hidden name contains "trellis.log" too, so a fault on
        // that part also counts the opens of the copy, while one on PartialCopy meets the copy
        // alone. Where two opens in a row belong to one step, as 4 and 5 or 7 and 8, the last
        // argument 2 makes both fail.
        std::function<void(FakeLogEnv&)> arm;
        // False in two cases only: the size is unknown, or the log could not be opened again. A
        // failed copy is not a failure of checkRoll, since the log goes on in the old file.
        bool result;
        // Set as soon as a roll was tried, even if the copy failed and the file is still the old
        // one. It stays false only where the size test failed and no roll began.
        bool headerPending;
        bool copied;  // else no dated copy, and nothing under the hidden name
        // May be true only together with copied. The reverse, copied but not emptied, is allowed:
        // then the records exist twice, which is better than not at all.
        bool liveEmptied;
        // False only after the failed reopen, which leaves the target without an open file.
        bool writesAfter;
    } cases[] = {
        {"no fault", [](FakeLogEnv&) {}, true, true, true, true, true},
        {"the size cannot be read",
         [](FakeLogEnv& e) { e.fail(Operation::Open, 1, u"trellis.log"); }, false, false, false,
         false, true},
        {"the copy cannot be made", [](FakeLogEnv& e) { e.fail(Operation::Open, 1, PartialCopy); },
         true, true, false, false, true},
        {"the copy's read fails", [](FakeLogEnv& e) { e.fail(Operation::Read, 1, u"trellis.log"); },
         true, true, false, false, true},
        {"the copy's write fails", [](FakeLogEnv& e) { e.fail(Operation::Write, 1, PartialCopy); },
         true, true, false, false, true},
        {"the copy is cut short", [](FakeLogEnv& e) { e.shortenWrite(1, 100, PartialCopy); }, true,
         true, false, false, true},
        {"the whole copy cannot take its dated name",
         [](FakeLogEnv& e) { e.fail(Operation::Rename, 1, PartialCopy); }, true, true, false, false,
         true},
        {"the live log cannot be emptied",
         [](FakeLogEnv& e) { e.fail(Operation::Open, 4, u"trellis.log", 2); }, true, true, true,
         false, true},
        {"the reopen fails", [](FakeLogEnv& e) { e.fail(Operation::Open, 7, u"trellis.log", 2); },
         false, true, true, true, false},
        // The emptied file has its mark already, so it is not set aside
        // under the next second's name.
        {"the second turns before the reopen",
         [](FakeLogEnv& e) { e.advanceAt(Operation::Open, 6, 1000, u"trellis.log"); }, true, true,
         true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        useFreshEnv();
        // Threshold 30 has the 10 MiB limit, the smallest, so the next line makes a roll due with
        // the least to copy.
        const auto target = started(30);
        extendTo(logPath(), 10 * MiB);
        // Armed only now, with the target running and the file at its limit, so that the numbers
        // in the table count the operations of the roll and not those of the start.
        c.arm(env());

        EXPECT_EQ(target->checkRoll(), c.result);
        EXPECT_EQ(target->isHeaderPending(), c.headerPending);
        if (c.copied) {
            EXPECT_EQ(rolledNames(), std::vector<std::string>{RolledAtStart});
            // The full size shows that no dated name is ever given to a part of the log. In the
            // case cut short at 100 bytes the copy is dropped instead.
            EXPECT_EQ(fileSize(logFolder() + "/" + RolledAtStart), 10 * MiB);
        } else {
            EXPECT_TRUE(rolledNames().empty());
        }
        if (c.liveEmptied) {
            EXPECT_EQ(readBytes(logPath()), "\xFF\xFE");
        } else {
            // Without a whole copy the live file is the only place of its records, so it must keep
            // its full length.
            EXPECT_EQ(fileSize(logPath()), 10 * MiB);
        }
        // Comes last because a line that succeeds changes the file whose size and bytes are
        // checked above.
        EXPECT_EQ(target->writeLine(u"next"), c.writesAfter);
    }
}

TEST_F(LogFileRollerTest, ACopyLeftUnderTheHiddenNameByAKilledRollIsReplaced) {
    const auto target = started(30);
    // Thirty bytes that must not survive. If the roll appended to the leftover, the dated file
    // would have 10485790 bytes and not the 10485760 expected below; if it refused the existing
    // name, there would be no dated file.
    writeBytesTo(logFolder() + "/.trellis.log.roll", "left by a roll that was killed");
    extendTo(logPath(), 10 * MiB);
    EXPECT_TRUE(target->checkRoll());
    EXPECT_EQ(rolledNames(), std::vector<std::string>{RolledAtStart});
    EXPECT_EQ(fileSize(logFolder() + "/" + RolledAtStart), 10 * MiB);
}

// Two of the faults above, provoked on the real file system.
TEST_F(LogFileRollerTest, RealFaultsDuringARollLeaveTheLiveLog) {
    {
        SCOPED_TRACE("a folder where the copy would go");
        const auto target = started(30);
        extendTo(logPath(), 10 * MiB);
        // A file cannot be renamed onto a folder, not even by root, so this fault works whoever
        // runs the test. A folder without write permission would not stop root.
        ASSERT_EQ(::mkdir((logFolder() + "/" + RolledAtStart).c_str(), 0700), 0);
        EXPECT_TRUE(target->checkRoll());
        // The copy could not take its name, so the log is not emptied, and the next line still
        // goes into it.
        EXPECT_EQ(fileSize(logPath()), 10 * MiB);
        EXPECT_TRUE(target->writeLine(u"next"));
    }
    {
        SCOPED_TRACE("the log removed");
        // The block above leaves a log of 10 MiB and a folder under the dated name.
        useFreshEnv();
        const auto target = placed(30);
        // The size is read through the path, so with the name gone the size test fails: result
        // false and no header pending, as in the injected case.
        ASSERT_EQ(::unlink(logPath().c_str()), 0);
        EXPECT_FALSE(target->checkRoll());
        EXPECT_FALSE(target->isHeaderPending());
    }
}

// The date goes before the last dot of the file name, or at its end if there is none: a dot in a
// folder, as in "/a.b/trellis", does not count, and "x.tar.gz" becomes "x.tar", the date, then
// ".gz". Month and day have no leading zero, while hour, minute and second have two digits.
TEST_F(LogFileRollerTest, RolledFileNamesCarryLocalDateAndTime) {
    LogTargetDefault target(env());
    const struct {
        // The last value is one millisecond before 2026 and must still give 23-59-59 of 2025:
        // milliseconds are dropped, not rounded.
        int64_t nowMs;
        const char* path;
        const char* expected;
    } cases[] = {
        {FakeLogEnv::StartMs, "/a/b/trellis.log", "/a/b/trellis 2026-1-5 08-05-09.log"},
        {FakeLogEnv::StartMs, "/a.b/trellis", "/a.b/trellis 2026-1-5 08-05-09"},
        {FakeLogEnv::StartMs, "/a/x.tar.gz", "/a/x.tar 2026-1-5 08-05-09.gz"},
        {1766700000000, "/a/trellis.log", "/a/trellis 2025-12-25 22-00-00.log"},
        {1767225599999, "/a/trellis.log", "/a/trellis 2025-12-31 23-59-59.log"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        env().setNow(c.nowMs);
        EXPECT_EQ(u8(target.rolledFileName(u16(c.path))), c.expected);
    }
}

// The limit of two holds for today and yesterday together, not for each day. In the first case two
// files of today fill it, so yesterday's file goes as well as the older one. Files from before
// yesterday go even when fewer than two are left.
TEST_F(LogFileRollerTest, PruningKeepsTheTwoLatestRolledFilesOfTodayAndYesterday) {
    constexpr int64_t Jan10 = 1768032000000;  // 2026-01-10 08:00:00 UTC
    const struct {
        const char* label;
        int64_t nowMs;
        std::vector<std::string> present;  // besides the live log
        // In the two-digit case a plain text order would put "2026-1-9 23-00-00" last and keep it
        // in place of "2026-1-10 01-00-00".
        std::vector<std::string> kept;
        // The last case has two files, both too old, and one cannot be deleted. The other must
        // still go, so a failed deletion does not end the pruning.
        const char16_t* unlinkFails;  // a path part, or null
    } cases[] = {
        {"five of today, one of yesterday, one older",
         FakeLogEnv::StartMs,
         {"trellis 2026-1-5 01-00-00.log", "trellis 2026-1-5 02-00-00.log",
          "trellis 2026-1-5 03-00-00.log", "trellis 2026-1-5 04-00-00.log",
          "trellis 2026-1-5 05-00-00.log", "trellis 2026-1-4 23-00-00.log",
          "trellis 2026-1-2 12-00-00.log"},
         {"trellis 2026-1-5 04-00-00.log", "trellis 2026-1-5 05-00-00.log"},
         nullptr},
        {"few recent files stay",
         FakeLogEnv::StartMs,
         {"trellis 2026-1-4 23-00-00.log", "trellis 2026-1-5 00-30-00.log"},
         {"trellis 2026-1-4 23-00-00.log", "trellis 2026-1-5 00-30-00.log"},
         nullptr},
        // Not ours: listed (the listing ignores case) but kept; the same stem
        // with another ending is deleted.
        {"other names",
         FakeLogEnv::StartMs,
         {"Trellis 2020-1-1 00-00-00.log", "other.log", "trellis-notes.txt"},
         {"Trellis 2020-1-1 00-00-00.log", "other.log"},
         nullptr},
        // "2026-1-1 " is not today's "2026-1-10 "; yesterday (the 9th) sorts
        // before today although "2026-1-10" sorts before "2026-1-9" as text.
        {"two-digit day",
         Jan10,
         {"trellis 2026-1-1 09-00-00.log", "trellis 2026-1-9 23-00-00.log",
          "trellis 2026-1-10 01-00-00.log", "trellis 2026-1-10 02-00-00.log"},
         {"trellis 2026-1-10 01-00-00.log", "trellis 2026-1-10 02-00-00.log"},
         nullptr},
        {"a file that cannot be deleted stays",
         FakeLogEnv::StartMs,
         {"trellis 2026-1-2 12-00-00.log", "trellis 2026-1-1 12-00-00.log"},
         {"trellis 2026-1-2 12-00-00.log"},
         u"2026-1-2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        useFreshEnv();
        env().setNow(c.nowMs);
        const auto target = placed();
        // The content plays no part: the age is taken from the name, as these files are all
        // created at the time of the test.
        for (const std::string& name : c.present) writeBytesTo(logFolder() + "/" + name, "x");
        if (c.unlinkFails != nullptr) env().fail(Operation::Unlink, 1, c.unlinkFails);

        target->pruneOldLogs();
        std::vector<std::string> expected = c.kept;
        // The live log begins with the same stem as the files deleted, yet it must outlast every
        // pruning.
        expected.push_back("trellis.log");
        expected.push_back(".trellis.lock");  // the lock is no log
        // The listing comes sorted, and the names added above stand at the end, so the expected
        // names need the same byte order: a dot before capitals, capitals before small letters.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(listNames(logFolder()), expected);
    }
}

// The marker is the file dpx.trace, and only the exact eight bytes "keeplogs" count. An editor
// that adds a line break therefore makes it void, and the old logs are deleted.
TEST_F(LogFileRollerTest, KeepLogsMarkerStopsPruningOnlyWhenExact) {
    const struct {
        const char* label;
        bool hasMarker;
        std::string content;
        bool oldSurvives;
    } cases[] = {
        {"no marker", false, "", false},
        {"exact", true, "keeplogs", true},
        {"with line break", true, "keeplogs\n", false},
        {"upper case", true, "KEEPLOGS", false},
        {"shorter", true, "keeplog", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        useFreshEnv();
        const auto target = placed(30);
        // Three days before the clock's 2026-1-5, so neither of today nor of yesterday: without a
        // valid marker it has to go.
        const std::string old = logFolder() + "/trellis 2026-1-2 10-00-00.log";
        writeBytesTo(old, "old");
        if (c.hasMarker) writeBytesTo(logFolder() + "/dpx.trace", c.content);
        // Makes the roll due. Pruning is not called here; the test relies on checkRoll doing it
        // after a roll.
        extendTo(logPath(), 10 * MiB);
        EXPECT_TRUE(target->checkRoll());
        EXPECT_EQ(exists(old), c.oldSurvives);
    }
}

// The answer is 0 for no link, 1 if the last part of the path is a link, and 2 if a folder before
// it is one. Callers treat them differently: a link in the file's place can be replaced, one on
// the way leads into another folder.
TEST_F(LogFileRollerTest, ReparseStateFindsLinksOnTheWay) {
    ASSERT_EQ(::mkdir((tmp() + "/plain").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((tmp() + "/real").c_str(), 0700), 0);
    writeBytesTo(tmp() + "/plain/file", "x");
    writeBytesTo(tmp() + "/real/file", "x");
    ASSERT_EQ(::symlink((tmp() + "/real").c_str(), (tmp() + "/linked").c_str()), 0);
    ASSERT_EQ(::symlink((tmp() + "/plain/file").c_str(), (tmp() + "/plain/link").c_str()), 0);
    // The target of this link does not exist, yet the answer must be 1: the link itself is looked
    // at, not what it points to.
    ASSERT_EQ(::symlink("/nowhere", (tmp() + "/plain/dangling").c_str()), 0);

    LogTargetDefault target(env());
    const struct {
        // Parts that do not exist are no obstacle. "plain/missing" gives 0, and
        // "linked/deeper/missing" gives 2 because the link comes before the first missing part.
        std::string path;
        int expected;
    } cases[] = {
        {tmp() + "/plain/file", 0},  {tmp() + "/plain/missing", 0},
        {tmp() + "/plain/link", 1},  {tmp() + "/plain/dangling", 1},
        {tmp() + "/linked/file", 2}, {tmp() + "/linked/deeper/missing", 2},
        {tmp() + "/plain/", 0},      {"/", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(target.reparseState(u16(c.path)), c.expected);
    }
}

TEST_F(LogFileRollerTest, FoldersOfAnotherUserCountAsLinksOnlyBelowTheTemporaryFolder) {
    if (::geteuid() != 0) GTEST_SKIP() << "changing a folder's owner needs root";
    // Any id other than 0 serves, since the test goes on only as root.
    constexpr uid_t Stranger = 4242;
    ASSERT_EQ(::mkdir((tmp() + "/foreign").c_str(), 0755), 0);
    ASSERT_EQ(::chown((tmp() + "/foreign").c_str(), Stranger, Stranger), 0);
    LogTargetDefault target(env());
    // The log file in this path does not exist; the owner of the folder alone decides.
    EXPECT_EQ(target.reparseState(u16(tmp() + "/foreign/trellis.log")), 2);

    // The temporary folder itself may belong to anyone (as /tmp belongs to root).
    ASSERT_EQ(::chown(tmp().c_str(), Stranger, Stranger), 0);
    EXPECT_EQ(target.reparseState(u16(tmp() + "/own")), 0);
    // Gives the folder back to root, who created it, before the fixture is done with it.
    ASSERT_EQ(::chown(tmp().c_str(), 0, 0), 0);
}

TEST_F(LogFileRollerTest, LogFolderReachedThroughALinkLeavesTheSystemWithoutALogFile) {
    const std::string elsewhere = tmp() + "/elsewhere";
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
    // The link must exist before the target is placed, because that is when the log's folder is
    // looked for or made.
    ASSERT_EQ(::symlink(elsewhere.c_str(), (tmp() + "/Tessera").c_str()), 0);

    const auto target = placed();
    EXPECT_FALSE(target->isFileLoggingOn());
    EXPECT_FALSE(target->start());
    EXPECT_TRUE(listNames(elsewhere).empty());  // nothing created through the link
}

TEST_F(LogFileRollerTest, LogFolderOfAnotherUserLeavesTheSystemWithoutALogFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "changing a folder's owner needs root";
    // Open to everybody, and the test runs as root, so no permission can cause the refusal: it is
    // the owner that counts.
    ASSERT_EQ(::mkdir((tmp() + "/Tessera").c_str(), 0777), 0);
    ASSERT_EQ(::chown((tmp() + "/Tessera").c_str(), 4242, 4242), 0);
    const auto target = placed();
    EXPECT_FALSE(target->isFileLoggingOn());
    EXPECT_FALSE(exists(logFolder()));
    EXPECT_FALSE(target->start());
    // Exactly one line for the operator, although the placing and the start both found no log: the
    // message is not repeated.
    EXPECT_EQ(env().operatorLines(), std::vector<std::string>{"Trellis writes no log: " + tmp() +
                                                              "/Tessera belongs to another user"});
}

TEST_F(LogFileRollerTest, LogFileOfAnotherUserIsNeverWritten) {
    if (::geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs root";
    { const auto first = placed(); }
    ASSERT_EQ(::chown(logPath().c_str(), 4242, 4242), 0);
    const auto target = placed();
    EXPECT_FALSE(target->isFileLoggingOn());
    // Only the two bytes of the first target: the second added nothing before it refused the file.
    EXPECT_EQ(readBytes(logPath()), "\xFF\xFE");
    EXPECT_FALSE(target->start());
    EXPECT_EQ(env().operatorLines(),
              std::vector<std::string>{"Trellis writes no log: " + logPath() +
                                       " belongs to another user"});
}

TEST_F(LogFileRollerTest, LinkInPlaceOfTheLogFileIsReplacedAndItsTargetUntouched) {
    const std::string victim = tmp() + "/victim";
    writeBytesTo(victim, "victim");
    // Both folders are real and belong to the user of the test, so the link in the file's place is
    // the only irregular thing on the path.
    ASSERT_EQ(::mkdir((tmp() + "/Tessera").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(logFolder().c_str(), 0700), 0);
    ASSERT_EQ(::symlink(victim.c_str(), logPath().c_str()), 0);

    const auto target = started();
    writeText(*target, 30, u"safe");
    // Writing through the link would have changed this file. The line is found under the log's own
    // name instead, so the link gave way to a real file.
    EXPECT_EQ(readBytes(victim), "victim");
    EXPECT_EQ(messages(), (std::vector<std::u16string>{u"safe"}));
}

TEST_F(LogFileRollerTest, CopyReplacesALinkAtTheDestinationAndRefusesALinkedFolder) {
    const auto target = started();
    const std::string victim = tmp() + "/victim";
    writeBytesTo(victim, "victim");
    const std::string destination = logFolder() + "/copy.log";
    ASSERT_EQ(::symlink(victim.c_str(), destination.c_str()), 0);
    // Gives the source a line beyond its mark, so that the comparison of the two files below has
    // text to compare.
    ASSERT_TRUE(target->writeLine(u"x"));

    EXPECT_TRUE(target->copyLogFile(u16(logPath()), u16(destination)));
    EXPECT_EQ(readBytes(victim), "victim");
    // With the victim unchanged, equal bytes here mean that the destination is now a file of its
    // own.
    EXPECT_EQ(readBytes(destination), readBytes(logPath()));

    // Here the link is a folder on the way, which cannot be replaced like the one above. The copy
    // must fail and leave nothing in the folder it leads to.
    ASSERT_EQ(::symlink(tmp().c_str(), (logFolder() + "/up").c_str()), 0);
    EXPECT_FALSE(target->copyLogFile(u16(logPath()), u16(logFolder() + "/up/copy.log")));
    EXPECT_FALSE(exists(tmp() + "/copy.log"));
    // A source that does not exist gives false too. The destination is a new name, so nothing but
    // the source can be the cause.
    EXPECT_FALSE(target->copyLogFile(u16(logFolder() + "/missing"), u16(destination + "2")));
}
}  // namespace
}  // namespace brio::test
