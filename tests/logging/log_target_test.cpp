// The log file target with real files under a fresh $TMPDIR: set-up and the
// file's modes, marker files, the byte-order-mark test, record lines of both
// widths, truncation, the header and its merge rule, the line writer, rolls
// (files grown with ftruncate, not by writing records), dated names, pruning
// with "keeplogs", and symbolic links or foreign folders on the way.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <regex>

#include "logging/log_clock.h"
#include "tests/logging/log_file_test_support.h"

namespace brio::test {
namespace {

constexpr int64_t MiB = 1024 * 1024;

class LogTargetTest : public LogFolderTest {
protected:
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
};

mode_t modeOf(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

bool isRolledName(const std::string& name) {
    static const std::regex pattern(R"(trellis \d{4}-\d{1,2}-\d{1,2} \d{2}-\d{2}-\d{2}\.log)");
    return std::regex_match(name, pattern);
}

TEST_F(LogTargetTest, SetUpCreatesPrivateFolderAndFileWithByteOrderMark) {
    const auto target = placedTarget();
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
    LogTargetDefault target;
    EXPECT_TRUE(target.start());
    EXPECT_EQ(target.logFilePath(), u16(tmp() + "/BRIO.log"));
    EXPECT_EQ(readBytes(tmp() + "/BRIO.log"), "\xFF\xFE");
    target.stop();
    EXPECT_FALSE(target.isStarted());
}

TEST_F(LogTargetTest, RecordLinesOfBothWidthsCarryLevelFieldsAndThread) {
    const auto target = startedTarget();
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
    EXPECT_TRUE(std::regex_match(u8(first.time),
                                 std::regex(R"(\d\d/\d\d/\d\d \d\d:\d\d:\d\d:\d{3})")));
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
    const auto target = startedTarget();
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
    const auto target = startedTarget();
    // 4093 units, then a pair whose second half would be unit 4095.
    const std::u16string text = std::u16string(4093, u'a') + u"\U0001F600" + u"tail";
    writeFormatted(*target, u"%s", text.c_str());
    const std::vector<std::u16string> written = messages();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0], std::u16string(4093, u'a'));
}

TEST_F(LogTargetTest, RecordsBelowTheThresholdAreDropped) {
    const auto target = startedTarget(30);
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
        useFreshTemporaryFolder();
        if (c.marker[0] != '\0') writeBytesTo(tmp() + "/" + c.marker, "");
        LogTargetDefault target;
        if (c.placed) target.setLogLocation();
        target.setLevel(c.requested);
        EXPECT_EQ(target.levelThreshold(), c.expected);
    }
}

TEST_F(LogTargetTest, ConstructorAppliesTheMarkersToLevel30) {
    writeBytesTo(tmp() + "/BRIO.debug", "");
    const LogTargetDefault target;
    EXPECT_EQ(target.levelThreshold(), 20);
}

TEST_F(LogTargetTest, FileWithoutByteOrderMarkIsSetAsideUnderItsDatedName) {
    const struct {
        const char* label;
        std::string content;
        bool setAside;
    } cases[] = {
        {"empty", "", true},
        {"utf-8", "old text\r\n", true},
        {"one byte", "\xFF", true},
        {"utf-16le", std::string("\xFF\xFE" "o\0l\0d\0", 8), false},
        {"utf-16be", std::string("\xFE\xFF\0o\0l\0d", 8), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        useFreshTemporaryFolder();
        ASSERT_EQ(::mkdir((tmp() + "/Tessera").c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(logFolder().c_str(), 0700), 0);
        writeBytesTo(logPath(), c.content);

        const auto target = startedTarget();
        const std::vector<std::string> rolled = rolledNames();
        if (c.setAside) {
            ASSERT_EQ(rolled.size(), 1u);
            EXPECT_TRUE(isRolledName(rolled[0])) << rolled[0];
            EXPECT_EQ(readBytes(logFolder() + "/" + rolled[0]), c.content);
            EXPECT_EQ(readBytes(logPath()), "\xFF\xFE");
        } else {
            EXPECT_TRUE(rolled.empty());
            EXPECT_EQ(readBytes(logPath()), c.content);
        }
    }
}

TEST_F(LogTargetTest, FileWithoutByteOrderMarkIsAppendedToWhenTheDatedNameIsTaken) {
    ASSERT_EQ(::mkdir((tmp() + "/Tessera").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(logFolder().c_str(), 0700), 0);
    writeBytesTo(logPath(), "old");
    // Take the dated names of the next few seconds, whenever the set-up runs.
    const int64_t now = nowSeconds();
    for (int64_t second = now; second < now + 5; ++second) {
        writeBytesTo(logFolder() + "/trellis " + u8(localDateText(second)) + " " +
                         u8(localTimeText(second)) + ".log",
                     "taken");
    }
    const auto target = startedTarget();
    target->writeLine(u"new");
    EXPECT_EQ(readBytes(logPath()), std::string("oldn\0e\0w\0\r\0\n\0", 13));
}

TEST_F(LogTargetTest, WriteLineWritesTheTextAndCrLf) {
    const auto target = startedTarget();
    EXPECT_TRUE(target->writeLine(u"ab"));
    EXPECT_TRUE(target->writeLine("cd"));
    EXPECT_FALSE(target->writeLine(static_cast<const char16_t*>(nullptr)));
    EXPECT_EQ(readBytes(logPath()), std::string("\xFF\xFE" "a\0b\0\r\0\n\0" "cd\r\n", 14));
}

TEST_F(LogTargetTest, ShortWriteIsCutBackSoNoPartOfTheLineRemains) {
    const auto target = startedTarget();
    ASSERT_TRUE(target->writeLine(u"whole"));
    const std::string before = readBytes(logPath());
    // In a child, the file size limit lets only part of the next line through.
    const int code = runInChild([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{static_cast<rlim_t>(before.size() + 7),
                           static_cast<rlim_t>(before.size() + 7)};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
        return target->writeLine(u"this line does not fit") ? 3 : 0;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(readBytes(logPath()), before);
    EXPECT_TRUE(target->writeLine(u"next"));
    EXPECT_EQ(readLogLines(logPath()), (std::vector<std::u16string>{u"whole", u"next"}));
}

TEST_F(LogTargetTest, HeaderIsWrittenAsInfoRecordsInLabelOrder) {
    const auto target = startedTarget();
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
    const auto target = startedTarget();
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
    const auto target = startedTarget();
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
        useFreshTemporaryFolder();
        const auto target = placedTarget(c.threshold);
        ASSERT_EQ(target->levelThreshold(), c.threshold);

        extendTo(logPath(), c.limit - 1);
        EXPECT_TRUE(target->checkRoll());
        EXPECT_TRUE(rolledNames().empty());
        EXPECT_FALSE(target->isHeaderPending());

        extendTo(logPath(), c.limit);
        EXPECT_TRUE(target->checkRoll());
        const std::vector<std::string> rolled = rolledNames();
        ASSERT_EQ(rolled.size(), 1u);
        EXPECT_TRUE(isRolledName(rolled[0])) << rolled[0];
        struct stat status {};
        ASSERT_EQ(::stat((logFolder() + "/" + rolled[0]).c_str(), &status), 0);
        EXPECT_EQ(status.st_size, c.limit);
        EXPECT_EQ(readBytes(logPath()), "\xFF\xFE");
        EXPECT_TRUE(target->isHeaderPending());
    }
}

TEST_F(LogTargetTest, RollAtStartPutsTheHeaderBeforeTheNextRecord) {
    {
        const auto first = placedTarget(30);
    }
    extendTo(logPath(), 10 * MiB);
    const auto target = startedTarget(30);
    ASSERT_EQ(rolledNames().size(), 1u);
    writeText(*target, 30, u"after the roll");
    writeText(*target, 30, u"and one more");
    EXPECT_EQ(messages(), (std::vector<std::u16string>{u"***", u"A: 1", u"B: 2", u"***",
                                                       u"after the roll", u"and one more"}));
}

TEST_F(LogTargetTest, RollIsTestedOnceTheRecordTimeHasMoved900Seconds) {
    // The start's own second must be known: set up again if a second passed.
    std::unique_ptr<LogTargetDefault> target;
    int64_t startSecond = 0;
    do {
        useFreshTemporaryFolder();
        startSecond = nowSeconds();
        target = startedTarget(30);
    } while (nowSeconds() != startSecond);
    extendTo(logPath(), 10 * MiB);
    const uint64_t startMs = static_cast<uint64_t>(startSecond) * 1000;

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

TEST_F(LogTargetTest, FailedSizeTestReturnsFalseAndRollsNothing) {
    const auto target = placedTarget(30);
    ASSERT_EQ(::unlink(logPath().c_str()), 0);
    EXPECT_FALSE(target->checkRoll());
    EXPECT_FALSE(target->isHeaderPending());
}

TEST_F(LogTargetTest, RolledFileNamesCarryLocalDateAndTime) {
    const LogTargetDefault target;
    const struct {
        const char* path;
        const char* pattern;
    } cases[] = {
        {"/a/b/trellis.log", R"(/a/b/trellis \d{4}-\d{1,2}-\d{1,2} \d{2}-\d{2}-\d{2}\.log)"},
        {"/a.b/trellis", R"(/a\.b/trellis \d{4}-\d{1,2}-\d{1,2} \d{2}-\d{2}-\d{2})"},
        {"/a/x.tar.gz", R"(/a/x\.tar \d{4}-\d{1,2}-\d{1,2} \d{2}-\d{2}-\d{2}\.gz)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_TRUE(std::regex_match(u8(target.rolledFileName(u16(c.path))),
                                     std::regex(c.pattern)));
    }
}

TEST(LogClockTest, DateWithoutLeadingZerosAndTwoDigit24HourTime) {
    const char* savedZone = std::getenv("TZ");
    const std::string saved = savedZone != nullptr ? savedZone : "";
    setenv("TZ", "UTC0", 1);
    tzset();
    EXPECT_EQ(localDateText(1767600309), u"2026-1-5");  // 2026-01-05 08:05:09 UTC
    EXPECT_EQ(localTimeText(1767600309), u"08-05-09");
    EXPECT_EQ(localDateText(1766700000), u"2025-12-25");  // 22:00:00
    EXPECT_EQ(localTimeText(1766700000), u"22-00-00");
    if (savedZone != nullptr) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

std::string datedName(int64_t seconds, const char* time) {
    return "trellis " + u8(localDateText(seconds)) + " " + time + ".log";
}

TEST_F(LogTargetTest, PruningKeepsTheTwoLatestRolledFilesBesideTheLiveLog) {
    const auto target = placedTarget();
    const int64_t now = nowSeconds();
    const int64_t day = 24 * 60 * 60;
    const std::vector<std::string> today = {datedName(now, "01-00-00"),
                                            datedName(now, "02-00-00"),
                                            datedName(now, "03-00-00"),
                                            datedName(now, "04-00-00"),
                                            datedName(now, "05-00-00")};
    const std::string yesterday = datedName(now - day, "23-00-00");
    const std::string threeDaysAgo = datedName(now - 3 * day, "12-00-00");
    const std::string upperCase = "Trellis 2020-1-1 00-00-00.log";  // listed, not ours
    const std::string unrelated = "other.log";
    const std::string sameStem = "trellis-notes.txt";  // begins with the stem: deleted
    for (const std::string& name : today) writeBytesTo(logFolder() + "/" + name, "x");
    for (const std::string& name : {yesterday, threeDaysAgo, upperCase, unrelated, sameStem}) {
        writeBytesTo(logFolder() + "/" + name, "x");
    }

    target->pruneOldLogs();
    std::vector<std::string> expected = {today[3], today[4], upperCase, unrelated,
                                         "trellis.log"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listNames(logFolder()), expected);
}

TEST_F(LogTargetTest, PruningKeepsYesterdayWhenFewFilesAreRecent) {
    const auto target = placedTarget();
    const int64_t now = nowSeconds();
    const std::string yesterday = datedName(now - 24 * 60 * 60, "23-00-00");
    const std::string today = datedName(now, "00-30-00");
    writeBytesTo(logFolder() + "/" + yesterday, "x");
    writeBytesTo(logFolder() + "/" + today, "x");
    target->pruneOldLogs();
    std::vector<std::string> expected = {yesterday, today, "trellis.log"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listNames(logFolder()), expected);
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
        useFreshTemporaryFolder();
        const auto target = placedTarget(30);
        const std::string old = logFolder() + "/" + datedName(nowSeconds() - 3 * 86400, "10-00-00");
        writeBytesTo(old, "old");
        if (c.hasMarker) writeBytesTo(logFolder() + "/dpx.trace", c.content);
        extendTo(logPath(), 10 * MiB);
        EXPECT_TRUE(target->checkRoll());
        EXPECT_EQ(exists(old), c.oldSurvives);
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

    LogTargetDefault target;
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
    LogTargetDefault target;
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

    const auto target = placedTarget();
    EXPECT_FALSE(target->isFileLoggingOn());
    EXPECT_FALSE(target->start());
    EXPECT_TRUE(listNames(elsewhere).empty());  // nothing created through the link
}

TEST_F(LogTargetTest, LogFolderOfAnotherUserLeavesTheSystemWithoutALogFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "changing a folder's owner needs root";
    ASSERT_EQ(::mkdir((tmp() + "/Tessera").c_str(), 0777), 0);
    ASSERT_EQ(::chown((tmp() + "/Tessera").c_str(), 4242, 4242), 0);
    const auto target = placedTarget();
    EXPECT_FALSE(target->isFileLoggingOn());
    EXPECT_FALSE(exists(logFolder()));
}

TEST_F(LogTargetTest, LogFileOfAnotherUserIsNeverWritten) {
    if (::geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs root";
    { const auto first = placedTarget(); }
    ASSERT_EQ(::chown(logPath().c_str(), 4242, 4242), 0);
    const auto target = placedTarget();
    EXPECT_FALSE(target->isFileLoggingOn());
    EXPECT_EQ(readBytes(logPath()), "\xFF\xFE");
}

TEST_F(LogTargetTest, LinkInPlaceOfTheLogFileIsReplacedAndItsTargetUntouched) {
    const std::string victim = tmp() + "/victim";
    writeBytesTo(victim, "victim");
    ASSERT_EQ(::mkdir((tmp() + "/Tessera").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(logFolder().c_str(), 0700), 0);
    ASSERT_EQ(::symlink(victim.c_str(), logPath().c_str()), 0);

    const auto target = startedTarget();
    writeText(*target, 30, u"safe");
    EXPECT_EQ(readBytes(victim), "victim");
    EXPECT_EQ(messages(), (std::vector<std::u16string>{u"safe"}));
}

TEST_F(LogTargetTest, CopyReplacesALinkAtTheDestinationAndRefusesALinkedFolder) {
    const auto target = startedTarget();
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
