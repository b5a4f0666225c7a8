// The log file target on a FakeLogEnv: real files in the env's own folder,
// a clock that stands still and chosen operations that fail. Set-up and the
// file's modes, marker files, the byte-order-mark test and set-aside, record
// lines of both widths, truncation, the header and its merge rule, the line
// writer and its cut-back, rolls (files grown with ftruncate, not by writing
// records) and their faults, dated names, pruning with "keeplogs", the lock
// that cannot be had, and symbolic links or foreign folders on the way.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <regex>

#include "logging/log_clock.h"
#include "tests/logging/log_file_test_support.h"

namespace brio::test {
namespace {

using Operation = FakeLogEnv::Operation;

constexpr int64_t MiB = 1024 * 1024;
// The dated name of FakeLogEnv::StartMs (2026-01-05 08:05:09 UTC).
constexpr char RolledAtStart[] = "trellis 2026-1-5 08-05-09.log";
constexpr char16_t RolledAtStartStem[] = u"trellis 2026-1-5 08-05-09";

class LogTargetTest : public FakeEnvTest {
protected:
    std::unique_ptr<LogTargetDefault> placed(int32_t level = 10) {
        return placedTarget(level, env());
    }
    std::unique_ptr<LogTargetDefault> started(int32_t level = 10) {
        return startedTarget(level, env());
    }

    // The messages of the live log's record lines, in order.
    std::vector<std::u16string> messages() const {
        std::vector<std::u16string> result;
        for (const std::u16string& line : readLogLines(logPath())) {
            LogLine parsed;
            EXPECT_TRUE(parseLine(line, parsed)) << u8(line);
            result.push_back(parsed.message);
        }
        return result;
    }

    // Names in the log folder other than the live log.
    std::vector<std::string> rolledNames() const {
        std::vector<std::string> names = listNames(logFolder());
        names.erase(std::remove(names.begin(), names.end(), "trellis.log"), names.end());
        return names;
    }

    void makeLogFolder() {
        ASSERT_EQ(::mkdir((tmp() + "/Tessera").c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(logFolder().c_str(), 0700), 0);
    }
};

mode_t modeOf(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

off_t sizeOf(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_size : -1;
}

// One UTF-16 line as the line writer puts it into the file.
std::string lineBytes(const std::string& ascii) {
    std::string bytes;
    for (const char c : ascii + "\r\n") {
        bytes.push_back(c);
        bytes.push_back('\0');
    }
    return bytes;
}

TEST_F(LogTargetTest, SetUpCreatesPrivateFolderAndFileWithByteOrderMark) {
    const auto target = placed();
    EXPECT_TRUE(target->isFileLoggingOn());
    EXPECT_FALSE(target->isStarted());
    EXPECT_EQ(target->logFilePath(), u16(logPath()));
    EXPECT_EQ(target->logFileName(), u"trellis.log");
    EXPECT_EQ(readBytes(logPath()), "\xFF\xFE");
    EXPECT_EQ(modeOf(tmp() + "/Tessera"), 0700u);
    EXPECT_EQ(modeOf(logFolder()), 0700u);
    EXPECT_EQ(modeOf(logPath()), 0600u);

    EXPECT_TRUE(target->start());
    EXPECT_TRUE(target->isStarted());
    EXPECT_TRUE(target->isEnabled());
    EXPECT_TRUE(readLogLines(logPath()).empty());
}

TEST_F(LogTargetTest, StartWithoutLocationUsesTheTemporaryFolderItself) {
    LogTargetDefault target(env());
    EXPECT_TRUE(target.start());
    EXPECT_EQ(target.logFilePath(), u16(tmp() + "/BRIO.log"));
    EXPECT_EQ(readBytes(tmp() + "/BRIO.log"), "\xFF\xFE");
    target.stop();
    EXPECT_FALSE(target.isStarted());
}

TEST_F(LogTargetTest, RecordLinesOfBothWidthsCarryTimeLevelFieldsAndThread) {
    const auto target = started();
    va_list* noArguments = nullptr;
    target->writeRecord(30, u"c1", u"Trellis", u"c3", u"c4", u"d1", u"d2", u"plain %d",
                        noArguments, 0, true);
    // The narrow form converts its UTF-8 details and message.
    target->writeRecord(40, u"c1", u"Trellis", u"c3", u"c4", "d\xC3\xBC", nullptr,
                        "Gr\xC3\xBC\xC3\x9F" "e", noArguments, 0, true);

    const std::vector<std::u16string> lines = readLogLines(logPath());
    ASSERT_EQ(lines.size(), 2u);
    LogLine first;
    ASSERT_TRUE(parseLine(lines[0], first));
    EXPECT_EQ(first.time, u"01/05/26 08:05:09:250");  // the env's clock and local time
    EXPECT_EQ(first.level, u"INFO");
    const std::u16string expectedFields[6] = {u"c1", u"Trellis", u"c3", u"c4", u"d1", u"d2"};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(first.fields[i], expectedFields[i]) << i;
    EXPECT_EQ(first.thread, u16(std::to_string(gettid())));
    EXPECT_EQ(first.message, u"plain %d");  // no argument list: the format as it stands

    LogLine second;
    ASSERT_TRUE(parseLine(lines[1], second));
    EXPECT_EQ(second.level, u"WARN");
    EXPECT_EQ(second.fields[4], u"d\u00FC");
    EXPECT_EQ(second.fields[5], u"");
    EXPECT_EQ(second.message, u"Gr\u00FC\u00DFe");
}

// Calls writeRecord with its own argument list, the way the logger does.
void writeFormatted(LogTargetDefault& target, const char16_t* format, ...) {
    va_list args;
    va_start(args, format);
    target.writeRecord(30, u"", u"", u"", u"", u"", u"", format, &args, 0, true);
    va_end(args);
}

void writeFormatted(LogTargetDefault& target, const char* format, ...) {
    va_list args;
    va_start(args, format);
    target.writeRecord(30, u"", u"", u"", u"", "", "", format, &args, 0, true);
    va_end(args);
}

TEST_F(LogTargetTest, MessagesAreCutTo4094Characters) {
    const auto target = started();
    const std::u16string wideLong(5000, u'w');
    const std::string narrowLong(5000, 'n');
    writeFormatted(*target, u"%s", wideLong.c_str());
    writeFormatted(*target, "%s", narrowLong.c_str());
    writeFormatted(*target, u"%d and %hs", 42, "utf-8");

    const std::vector<std::u16string> written = messages();
    ASSERT_EQ(written.size(), 3u);
    EXPECT_EQ(written[0], std::u16string(4094, u'w'));
    EXPECT_EQ(written[1], std::u16string(4094, u'n'));
    EXPECT_EQ(written[2], u"42 and utf-8");
}

TEST_F(LogTargetTest, CutNeverSplitsASurrogatePair) {
    const auto target = started();
    // 4093 units, then a pair whose second half would be unit 4095.
    const std::u16string text = std::u16string(4093, u'a') + u"\U0001F600" + u"tail";
    writeFormatted(*target, u"%s", text.c_str());
    const std::vector<std::u16string> written = messages();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0], std::u16string(4093, u'a'));
}

TEST_F(LogTargetTest, RecordsBelowTheThresholdAreDropped) {
    const auto target = started(30);
    writeText(*target, 20, u"debug");
    writeText(*target, 30, u"info");
    writeText(*target, 70, u"none");
    EXPECT_EQ(messages(), (std::vector<std::u16string>{u"info", u"none"}));
}

TEST_F(LogTargetTest, MarkerFilesOnlyLowerTheThreshold) {
    const struct {
        const char* marker;  // in the temporary folder; "" for none
        bool placed;         // setLevel after setLogLocation (fileName "trellis.log")
        int32_t requested;
        int32_t expected;
    } cases[] = {
        {"", false, 30, 30},
        {"BRIO.trace", false, 30, 10},
        {"BRIO.debug", false, 30, 20},
        {"BRIO.debug", false, 10, 10},
        {"dpx.trace", false, 30, 10},
        {"dpx.debug", false, 50, 20},
        {"dpx.debug", false, 10, 10},
        {"trellis.trace", true, 30, 10},
        {"trellis.debug", true, 40, 20},
        {"BRIO.trace", true, 30, 30},
        {"trellis.trace", false, 30, 30},
        {"dpx.trace", true, 60, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.marker) + (c.placed ? " placed" : " constructed") + " " +
                     std::to_string(c.requested));
        useFreshEnv();
        if (c.marker[0] != '\0') writeBytesTo(tmp() + "/" + c.marker, "");
        LogTargetDefault target(env());
        if (c.placed) target.setLogLocation();
        target.setLevel(c.requested);
        EXPECT_EQ(target.levelThreshold(), c.expected);
    }
}

TEST_F(LogTargetTest, ConstructorAppliesTheMarkersToLevel30) {
    writeBytesTo(tmp() + "/BRIO.debug", "");
    const LogTargetDefault target(env());
    EXPECT_EQ(target.levelThreshold(), 20);
}

TEST_F(LogTargetTest, FileWithoutByteOrderMarkIsSetAsideUnlessItsDatedNameIsTakenOrTheMoveFails) {
    enum Obstacle { None, DatedNameTaken, MoveFails };
    const struct {
        const char* label;
        std::string content;
        Obstacle obstacle;
        bool setAside;
    } cases[] = {
        {"empty", "", None, true},
        {"utf-8", "old text\r\n", None, true},
        {"one byte", "\xFF", None, true},
        {"utf-16le", std::string("\xFF\xFE" "o\0l\0d\0", 8), None, false},
        {"utf-16be", std::string("\xFE\xFF\0o\0l\0d", 8), None, false},
        {"dated name taken", "old", DatedNameTaken, false},
        {"the move fails", "old", MoveFails, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        useFreshEnv();
        makeLogFolder();
        writeBytesTo(logPath(), c.content);
        if (c.obstacle == DatedNameTaken) writeBytesTo(logFolder() + "/" + RolledAtStart, "taken");
        if (c.obstacle == MoveFails) env().fail(Operation::Rename, 1, u"", FakeLogEnv::Always);

        const auto target = started();
        target->writeLine(u"new");
        if (c.setAside) {
            EXPECT_EQ(rolledNames(), std::vector<std::string>{RolledAtStart});
            EXPECT_EQ(readBytes(logFolder() + "/" + RolledAtStart), c.content);
            EXPECT_EQ(readBytes(logPath()), "\xFF\xFE" + lineBytes("new"));
        } else {
            // The old file is appended to as it stands, without a mark.
            EXPECT_EQ(readBytes(logPath()), c.content + lineBytes("new"));
            if (c.obstacle == DatedNameTaken) {
                EXPECT_EQ(readBytes(logFolder() + "/" + RolledAtStart), "taken");
            } else {
                EXPECT_TRUE(rolledNames().empty());
            }
        }
    }
}

TEST_F(LogTargetTest, WriteLineWritesTheTextAndCrLf) {
    const auto target = started();
    EXPECT_TRUE(target->writeLine(u"ab"));
    EXPECT_TRUE(target->writeLine("cd"));
    EXPECT_FALSE(target->writeLine(static_cast<const char16_t*>(nullptr)));
    EXPECT_EQ(readBytes(logPath()), std::string("\xFF\xFE" "a\0b\0\r\0\n\0" "cd\r\n", 14));
}

TEST_F(LogTargetTest, FailedOrShortWriteLosesTheLineAndLeavesNoPartOfIt) {
    const struct {
        const char* label;
        std::optional<std::size_t> shortTo;  // else the write fails outright
        int failedWrites;
    } cases[] = {
        {"cut inside a unit", 7, 1},
        {"cut at a unit", 8, 1},
        {"failed", std::nullopt, 1},
        {"full for three lines", std::nullopt, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        useFreshEnv();
        const auto target = started();
        ASSERT_TRUE(target->writeLine(u"whole"));
        const std::string before = readBytes(logPath());
        if (c.shortTo) {
            env().shortenWrite(1, *c.shortTo);
        } else {
            env().fail(Operation::Write, 1, u"", c.failedWrites);
        }
        for (int i = 0; i < c.failedWrites; ++i) {
            EXPECT_FALSE(target->writeLine(u"this line does not fit"));
            EXPECT_EQ(readBytes(logPath()), before);
        }
        EXPECT_TRUE(target->writeLine(u"next"));
        EXPECT_EQ(readLogLines(logPath()), (std::vector<std::u16string>{u"whole", u"next"}));
    }
}

TEST_F(LogTargetTest, HeaderIsWrittenAsInfoRecordsInLabelOrder) {
    const auto target = started();
    target->writeHeader(30, u"", u"Trellis", u"", u"", nullptr, true);
    const std::vector<std::u16string> lines = readLogLines(logPath());
    ASSERT_EQ(lines.size(), 4u);
    const char16_t* expected[] = {u"***", u"A: 1", u"B: 2", u"***"};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        LogLine parsed;
        ASSERT_TRUE(parseLine(lines[i], parsed));
        EXPECT_EQ(parsed.level, u"INFO");
        EXPECT_EQ(parsed.fields[1], u"Trellis");
        EXPECT_EQ(parsed.message, expected[i]);
    }
}

TEST_F(LogTargetTest, HeaderWithUpdateFlagIsMergedIntoTheStoredOne) {
    const auto target = started();
    LogHeader update;
    update.updateFlag = true;
    update.entries = {{u"B: ", u"3"}, {u"C: ", u"%s"}};
    update.footer = u"===";
    target->writeHeader(30, u"", u"", u"", u"", &update, true);
    EXPECT_EQ(messages(),
              (std::vector<std::u16string>{u"***", u"A: 1", u"B: 3", u"C: %s", u"==="}));
    const LogHeader& stored = target->storedHeader();
    EXPECT_EQ(stored.banner, u"***");
    EXPECT_EQ(stored.footer, u"===");
    EXPECT_EQ(stored.entries.size(), 3u);
}

TEST_F(LogTargetTest, HeaderWithoutUpdateFlagIsWrittenAloneAndNotStored) {
    const auto target = started();
    LogHeader other;
    other.entries = {{u"Z: ", u"9"}};
    target->writeHeader(30, u"", u"", u"", u"", &other, true);
    EXPECT_EQ(messages(), (std::vector<std::u16string>{u"Z: 9"}));
    EXPECT_EQ(target->storedHeader().entries.count(u"Z: "), 0u);
}

TEST_F(LogTargetTest, SizeLimitDependsOnTheThreshold) {
    const struct {
        int32_t threshold;
        int64_t limit;
    } cases[] = {{10, 50 * MiB}, {20, 20 * MiB}, {30, 10 * MiB}, {40, 10 * MiB}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.threshold);
        useFreshEnv();
        const auto target = placedTarget(c.threshold, env());
        ASSERT_EQ(target->levelThreshold(), c.threshold);

        extendTo(logPath(), c.limit - 1);
        EXPECT_TRUE(target->checkRoll());
        EXPECT_TRUE(rolledNames().empty());
        EXPECT_FALSE(target->isHeaderPending());

        extendTo(logPath(), c.limit);
        EXPECT_TRUE(target->checkRoll());
        EXPECT_EQ(rolledNames(), std::vector<std::string>{RolledAtStart});
        EXPECT_EQ(sizeOf(logFolder() + "/" + RolledAtStart), c.limit);
        EXPECT_EQ(readBytes(logPath()), "\xFF\xFE");
        EXPECT_TRUE(target->isHeaderPending());
    }
}

TEST_F(LogTargetTest, RollAtStartPutsTheHeaderBeforeTheNextRecord) {
    { const auto first = placed(30); }
    extendTo(logPath(), 10 * MiB);
    const auto target = started(30);
    ASSERT_EQ(rolledNames().size(), 1u);
    writeText(*target, 30, u"after the roll");
    writeText(*target, 30, u"and one more");
    EXPECT_EQ(messages(), (std::vector<std::u16string>{u"***", u"A: 1", u"B: 2", u"***",
                                                       u"after the roll", u"and one more"}));
}

TEST_F(LogTargetTest, RollIsTestedOnceTheRecordTimeHasMoved900Seconds) {
    const auto target = started(30);  // the last test: the start's second
    extendTo(logPath(), 10 * MiB);
    const uint64_t startMs = static_cast<uint64_t>(FakeLogEnv::StartMs / 1000) * 1000;

    writeText(*target, 30, u"no test yet", startMs + 899'000);
    // The previous line's time decides: 899 s, still no test.
    writeText(*target, 30, u"still none", startMs + 900'000);
    EXPECT_TRUE(rolledNames().empty());
    // Now the previous line is 900 s after the last test.
    writeText(*target, 30, u"rolls first", startMs + 900'500);
    ASSERT_EQ(rolledNames().size(), 1u);
    EXPECT_EQ(messages(),
              (std::vector<std::u16string>{u"***", u"A: 1", u"B: 2", u"***", u"rolls first"}));
}

// Opens of the live log during a roll: 1 the size test, 2 the copy's source,
// 3 the emptying, 4 the reopen's mark test, 5 and 6 the reopen itself.
TEST_F(LogTargetTest, FaultsDuringARollNeverLoseTheLiveLogUnlessItWasCopiedWhole) {
    enum Copy { NoCopy, WholeCopy, PartCopy };
    const struct {
        const char* label;
        std::function<void(FakeLogEnv&)> arm;
        bool result;
        bool headerPending;
        Copy copy;
        bool liveEmptied;
        bool writesAfter;
    } cases[] = {
        {"no fault", [](FakeLogEnv&) {}, true, true, WholeCopy, true, true},
        {"the size cannot be read", [](FakeLogEnv& e) { e.fail(Operation::Open, 1, u"trellis.log"); },
         false, false, NoCopy, false, true},
        {"the copy cannot be made",
         [](FakeLogEnv& e) { e.fail(Operation::Open, 1, RolledAtStartStem); },
         true, true, NoCopy, false, true},
        {"the copy's read fails", [](FakeLogEnv& e) { e.fail(Operation::Read, 1, u"trellis.log"); },
         true, true, PartCopy, false, true},
        {"the copy's write fails",
         [](FakeLogEnv& e) { e.fail(Operation::Write, 1, RolledAtStartStem); },
         true, true, PartCopy, false, true},
        {"the copy is cut short",
         [](FakeLogEnv& e) { e.shortenWrite(1, 100, RolledAtStartStem); },
         true, true, PartCopy, false, true},
        {"the live log cannot be emptied",
         [](FakeLogEnv& e) { e.fail(Operation::Open, 3, u"trellis.log"); },
         true, true, WholeCopy, false, true},
        {"the reopen fails", [](FakeLogEnv& e) { e.fail(Operation::Open, 5, u"trellis.log", 2); },
         false, true, WholeCopy, true, false},
        // The emptied file has its mark already, so it is not set aside
        // under the next second's name.
        {"the second turns before the reopen",
         [](FakeLogEnv& e) { e.advanceAt(Operation::Open, 4, 1000, u"trellis.log"); },
         true, true, WholeCopy, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        useFreshEnv();
        const auto target = started(30);
        extendTo(logPath(), 10 * MiB);
        c.arm(env());

        EXPECT_EQ(target->checkRoll(), c.result);
        EXPECT_EQ(target->isHeaderPending(), c.headerPending);
        const std::string copy = logFolder() + "/" + RolledAtStart;
        if (c.copy == NoCopy) {
            EXPECT_TRUE(rolledNames().empty());
        } else {
            EXPECT_EQ(rolledNames(), std::vector<std::string>{RolledAtStart});
            if (c.copy == WholeCopy) {
                EXPECT_EQ(sizeOf(copy), 10 * MiB);
            } else {
                EXPECT_LT(sizeOf(copy), 10 * MiB);
            }
        }
        if (c.liveEmptied) {
            EXPECT_EQ(readBytes(logPath()), "\xFF\xFE");
        } else {
            EXPECT_EQ(sizeOf(logPath()), 10 * MiB);
        }
        EXPECT_EQ(target->writeLine(u"next"), c.writesAfter);
    }
}

// Two of the faults above, provoked on the real file system.
TEST_F(LogTargetTest, RealFaultsDuringARollLeaveTheLiveLog) {
    {
        SCOPED_TRACE("a folder where the copy would go");
        const auto target = started(30);
        extendTo(logPath(), 10 * MiB);
        ASSERT_EQ(::mkdir((logFolder() + "/" + RolledAtStart).c_str(), 0700), 0);
        EXPECT_TRUE(target->checkRoll());
        EXPECT_EQ(sizeOf(logPath()), 10 * MiB);
        EXPECT_TRUE(target->writeLine(u"next"));
    }
    {
        SCOPED_TRACE("the log removed");
        useFreshEnv();
        const auto target = placed(30);
        ASSERT_EQ(::unlink(logPath().c_str()), 0);
        EXPECT_FALSE(target->checkRoll());
        EXPECT_FALSE(target->isHeaderPending());
    }
}

TEST_F(LogTargetTest, RolledFileNamesCarryLocalDateAndTime) {
    LogTargetDefault target(env());
    const struct {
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

TEST_F(LogTargetTest, PruningKeepsTheTwoLatestRolledFilesOfTodayAndYesterday) {
    constexpr int64_t Jan10 = 1768032000000;  // 2026-01-10 08:00:00 UTC
    const struct {
        const char* label;
        int64_t nowMs;
        std::vector<std::string> present;  // besides the live log
        std::vector<std::string> kept;
        const char16_t* unlinkFails;  // a path part, or null
    } cases[] = {
        {"five of today, one of yesterday, one older", FakeLogEnv::StartMs,
         {"trellis 2026-1-5 01-00-00.log", "trellis 2026-1-5 02-00-00.log",
          "trellis 2026-1-5 03-00-00.log", "trellis 2026-1-5 04-00-00.log",
          "trellis 2026-1-5 05-00-00.log", "trellis 2026-1-4 23-00-00.log",
          "trellis 2026-1-2 12-00-00.log"},
         {"trellis 2026-1-5 04-00-00.log", "trellis 2026-1-5 05-00-00.log"}, nullptr},
        {"few recent files stay", FakeLogEnv::StartMs,
         {"trellis 2026-1-4 23-00-00.log", "trellis 2026-1-5 00-30-00.log"},
         {"trellis 2026-1-4 23-00-00.log", "trellis 2026-1-5 00-30-00.log"}, nullptr},
        // Not ours: listed (the listing ignores case) but kept; the same stem
        // with another ending is deleted.
        {"other names", FakeLogEnv::StartMs,
         {"Trellis 2020-1-1 00-00-00.log", "other.log", "trellis-notes.txt"},
         {"Trellis 2020-1-1 00-00-00.log", "other.log"}, nullptr},
        // "2026-1-1 " is not today's "2026-1-10 "; yesterday (the 9th) sorts
        // before today although "2026-1-10" sorts before "2026-1-9" as text.
        {"two-digit day", Jan10,
         {"trellis 2026-1-1 09-00-00.log", "trellis 2026-1-9 23-00-00.log",
          "trellis 2026-1-10 01-00-00.log", "trellis 2026-1-10 02-00-00.log"},
         {"trellis 2026-1-10 01-00-00.log", "trellis 2026-1-10 02-00-00.log"}, nullptr},
        {"a file that cannot be deleted stays", FakeLogEnv::StartMs,
         {"trellis 2026-1-2 12-00-00.log", "trellis 2026-1-1 12-00-00.log"},
         {"trellis 2026-1-2 12-00-00.log"}, u"2026-1-2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        useFreshEnv();
        env().setNow(c.nowMs);
        const auto target = placed();
        for (const std::string& name : c.present) writeBytesTo(logFolder() + "/" + name, "x");
        if (c.unlinkFails != nullptr) env().fail(Operation::Unlink, 1, c.unlinkFails);

        target->pruneOldLogs();
        std::vector<std::string> expected = c.kept;
        expected.push_back("trellis.log");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(listNames(logFolder()), expected);
    }
}

TEST_F(LogTargetTest, KeepLogsMarkerStopsPruningOnlyWhenExact) {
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
        const std::string old = logFolder() + "/trellis 2026-1-2 10-00-00.log";
        writeBytesTo(old, "old");
        if (c.hasMarker) writeBytesTo(logFolder() + "/dpx.trace", c.content);
        extendTo(logPath(), 10 * MiB);
        EXPECT_TRUE(target->checkRoll());
        EXPECT_EQ(exists(old), c.oldSurvives);
    }
}

// The target's side of a lock that cannot be had; the real lock's timed-out
// and abandoned waits are shown with real processes in
// cross_process_mutex_test.cpp and log_processes_test.cpp.
TEST_F(LogTargetTest, LockThatCannotBeHadSwitchesTheTargetOffForGood) {
    using Wait = LogLock::WaitResult;
    enum When { BeforePlacing, AtStart, AfterStart };
    const struct {
        const char* label;
        When when;
        std::optional<Wait> wait;  // null: no lock at all
        bool enabled;
    } cases[] = {
        {"no lock at all", BeforePlacing, std::nullopt, false},
        {"timed out at start", AtStart, Wait::TimedOut, false},
        {"timed out on a record", AfterStart, Wait::TimedOut, false},
        {"failed on a record", AfterStart, Wait::Failed, false},
        {"abandoned counts as taken", AfterStart, Wait::Abandoned, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        useFreshEnv();
        const auto arm = [&] {
            if (!c.wait) env().refuseLock(true);
            env().forceLockWaits(c.wait);
        };
        if (c.when == BeforePlacing) arm();
        const auto target = placed(30);
        if (c.when == AtStart) arm();
        EXPECT_TRUE(target->start());
        if (c.when == AfterStart) arm();

        // Below the threshold: dropped before the lock is even tried.
        writeText(*target, 20, u"debug");
        EXPECT_EQ(target->isEnabled(), c.when == AfterStart || c.enabled);
        writeText(*target, 30, u"info");
        EXPECT_EQ(target->isEnabled(), c.enabled);
        // The lock is free again: a target switched off stays off.
        env().refuseLock(false);
        env().forceLockWaits(std::nullopt);
        writeText(*target, 30, u"after");
        EXPECT_EQ(messages(), c.enabled ? (std::vector<std::u16string>{u"info", u"after"})
                                        : std::vector<std::u16string>{});
    }
}

TEST_F(LogTargetTest, ReparseStateFindsLinksOnTheWay) {
    ASSERT_EQ(::mkdir((tmp() + "/plain").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((tmp() + "/real").c_str(), 0700), 0);
    writeBytesTo(tmp() + "/plain/file", "x");
    writeBytesTo(tmp() + "/real/file", "x");
    ASSERT_EQ(::symlink((tmp() + "/real").c_str(), (tmp() + "/linked").c_str()), 0);
    ASSERT_EQ(::symlink((tmp() + "/plain/file").c_str(), (tmp() + "/plain/link").c_str()), 0);
    ASSERT_EQ(::symlink("/nowhere", (tmp() + "/plain/dangling").c_str()), 0);

    LogTargetDefault target(env());
    const struct {
        std::string path;
        int expected;
    } cases[] = {
        {tmp() + "/plain/file", 0},
        {tmp() + "/plain/missing", 0},
        {tmp() + "/plain/link", 1},
        {tmp() + "/plain/dangling", 1},
        {tmp() + "/linked/file", 2},
        {tmp() + "/linked/deeper/missing", 2},
        {tmp() + "/plain/", 0},
        {"/", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(target.reparseState(u16(c.path)), c.expected);
    }
}

TEST_F(LogTargetTest, FoldersOfAnotherUserCountAsLinksOnlyBelowTheTemporaryFolder) {
    if (::geteuid() != 0) GTEST_SKIP() << "changing a folder's owner needs root";
    constexpr uid_t Stranger = 4242;
    ASSERT_EQ(::mkdir((tmp() + "/foreign").c_str(), 0755), 0);
    ASSERT_EQ(::chown((tmp() + "/foreign").c_str(), Stranger, Stranger), 0);
    LogTargetDefault target(env());
    EXPECT_EQ(target.reparseState(u16(tmp() + "/foreign/trellis.log")), 2);

    // The temporary folder itself may belong to anyone (as /tmp belongs to root).
    ASSERT_EQ(::chown(tmp().c_str(), Stranger, Stranger), 0);
    EXPECT_EQ(target.reparseState(u16(tmp() + "/own")), 0);
    ASSERT_EQ(::chown(tmp().c_str(), 0, 0), 0);
}

TEST_F(LogTargetTest, LogFolderReachedThroughALinkLeavesTheSystemWithoutALogFile) {
    const std::string elsewhere = tmp() + "/elsewhere";
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
    ASSERT_EQ(::symlink(elsewhere.c_str(), (tmp() + "/Tessera").c_str()), 0);

    const auto target = placed();
    EXPECT_FALSE(target->isFileLoggingOn());
    EXPECT_FALSE(target->start());
    EXPECT_TRUE(listNames(elsewhere).empty());  // nothing created through the link
}

TEST_F(LogTargetTest, LogFolderOfAnotherUserLeavesTheSystemWithoutALogFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "changing a folder's owner needs root";
    ASSERT_EQ(::mkdir((tmp() + "/Tessera").c_str(), 0777), 0);
    ASSERT_EQ(::chown((tmp() + "/Tessera").c_str(), 4242, 4242), 0);
    const auto target = placed();
    EXPECT_FALSE(target->isFileLoggingOn());
    EXPECT_FALSE(exists(logFolder()));
}

TEST_F(LogTargetTest, LogFileOfAnotherUserIsNeverWritten) {
    if (::geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs root";
    { const auto first = placed(); }
    ASSERT_EQ(::chown(logPath().c_str(), 4242, 4242), 0);
    const auto target = placed();
    EXPECT_FALSE(target->isFileLoggingOn());
    EXPECT_EQ(readBytes(logPath()), "\xFF\xFE");
}

TEST_F(LogTargetTest, LinkInPlaceOfTheLogFileIsReplacedAndItsTargetUntouched) {
    const std::string victim = tmp() + "/victim";
    writeBytesTo(victim, "victim");
    ASSERT_EQ(::mkdir((tmp() + "/Tessera").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(logFolder().c_str(), 0700), 0);
    ASSERT_EQ(::symlink(victim.c_str(), logPath().c_str()), 0);

    const auto target = started();
    writeText(*target, 30, u"safe");
    EXPECT_EQ(readBytes(victim), "victim");
    EXPECT_EQ(messages(), (std::vector<std::u16string>{u"safe"}));
}

TEST_F(LogTargetTest, CopyReplacesALinkAtTheDestinationAndRefusesALinkedFolder) {
    const auto target = started();
    const std::string victim = tmp() + "/victim";
    writeBytesTo(victim, "victim");
    const std::string destination = logFolder() + "/copy.log";
    ASSERT_EQ(::symlink(victim.c_str(), destination.c_str()), 0);
    ASSERT_TRUE(target->writeLine(u"x"));

    EXPECT_TRUE(target->copyLogFile(u16(logPath()), u16(destination)));
    EXPECT_EQ(readBytes(victim), "victim");
    EXPECT_EQ(readBytes(destination), readBytes(logPath()));

    ASSERT_EQ(::symlink(tmp().c_str(), (logFolder() + "/up").c_str()), 0);
    EXPECT_FALSE(target->copyLogFile(u16(logPath()), u16(logFolder() + "/up/copy.log")));
    EXPECT_FALSE(exists(tmp() + "/copy.log"));
    EXPECT_FALSE(target->copyLogFile(u16(logFolder() + "/missing"), u16(destination + "2")));
}

}  // namespace
}  // namespace brio::test
