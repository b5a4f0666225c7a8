// The log file target's record writer on a FakeLogEnv (real files in the
// env's own folder, a clock that stands still, chosen operations failing):
// set-up and the file's modes, marker files, record lines of both widths,
// truncation, the line writer and its cut-back, the header and its merge
// rule, the header after a roll, the 900-second roll test, and a lock that
// is taken by others or cannot be had. The file's life on disk is in
// log_file_roller_test.cpp.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>

#include "logging/record_memory.h"
#include "tests/support/log_file_test_support.h"

namespace brio::test {
namespace {

using Operation = FakeLogEnv::Operation;

// Signed 64-bit, so sizes built from it compare with what fileSize() returns without a
// signed/unsigned mix.
constexpr int64_t MiB = 1024 * 1024;

using LogTargetTest = FakeEnvTest;

// lstat() reports on the path itself, so a link put in place of the folder or file would show its
// own mode, not that of what it points to. The mask keeps the permission bits with set-user,
// set-group and sticky and drops the file type, so a comparison with 0700 also fails on a stray
// special bit. If lstat() fails, the zeroed struct gives mode 0 after the reported failure.
mode_t modeOf(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}
// Placing the target already creates both folders and the file; start() then adds no bytes that
// readLogLines() would count as a line. A file holding nothing but the UTF-16 little-endian mark
// FF FE therefore reads as an empty log.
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

// Without setLogLocation() no folder is made for the log: it lies directly in the temporary folder
// under the default name BRIO.log, with the same byte-order mark.
TEST_F(LogTargetTest, StartWithoutLocationUsesTheTemporaryFolderItself) {
    LogTargetDefault target(env());
    EXPECT_TRUE(target.start());
    EXPECT_EQ(target.logFilePath(), u16(tmp() + "/BRIO.log"));
    EXPECT_EQ(readBytes(tmp() + "/BRIO.log"), "\xFF\xFE");
    target.stop();
    EXPECT_FALSE(target.isStarted());
}

// Both overloads of writeRecord must end in the same UTF-16 line format. The null pointer in place
// of an argument list means no formatting, so "%d" survives in the message. The narrow message
// literal is split before its last letter because a hex escape takes in every hex digit that
// follows, and "e" is one.
TEST_F(LogTargetTest, RecordLinesOfBothWidthsCarryTimeLevelFieldsAndThread) {
    const auto target = started();
    va_list* noArguments = nullptr;
    target->writeRecord(30, u"c1", u"Trellis", u"c3", u"c4", u"d1", u"d2", u"plain %d", noArguments,
                        0, true);
    // The narrow form converts its UTF-8 details and message.
    target->writeRecord(40, u"c1", u"Trellis", u"c3", u"c4", "d\xC3\xBC", nullptr,
                        "Gr\xC3\xBC\xC3\x9F"
                        "e",
                        noArguments, 0, true);

    const std::vector<std::u16string> lines = readLogLines(logPath());
    ASSERT_EQ(lines.size(), 2u);
    LogLine first;
    ASSERT_TRUE(parseLine(lines[0], first));
    EXPECT_EQ(first.time, u"01/05/26 08:05:09:250");  // the env's clock and local time
    EXPECT_EQ(first.level, u"INFO");
    const std::u16string expectedFields[6] = {u"c1", u"Trellis", u"c3", u"c4", u"d1", u"d2"};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(first.fields[i], expectedFields[i]) << i;
    // The thread field is the kernel's thread id, which matches here because the record is written
    // by the thread that makes the comparison.
    EXPECT_EQ(first.thread, u16(std::to_string(gettid())));
    EXPECT_EQ(first.message, u"plain %d");  // no argument list: the format as it stands

    LogLine second;
    ASSERT_TRUE(parseLine(lines[1], second));
    EXPECT_EQ(second.level, u"WARN");
    EXPECT_EQ(second.fields[4], u"d\u00FC");
    // The second detail was passed as null: it leaves an empty field and the record is still
    // written.
    EXPECT_EQ(second.fields[5], u"");
    EXPECT_EQ(second.message, u"Gr\u00FC\u00DFe");
}

// Calls writeRecord with its own argument list, the way the logger does.
void writeFormatted(LogTargetDefault& target, const char16_t* format, ...) {
    // The list is handed on by address and ended here, after writeRecord has returned, so the
    // target may use it during the call but must not keep it.
    va_list args;
    va_start(args, format);
    target.writeRecord(30, u"", u"", u"", u"", u"", u"", format, &args, 0, true);
    va_end(args);
}

// The narrow twin, chosen by the type of the format. The details turn narrow with it, while the
// four leading context texts stay wide.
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
    // "%s" expects text of the format's own width: wide in a wide format, narrow in a narrow one.
    // A wide format takes narrow text through "%hs", as the third call does.
    writeFormatted(*target, u"%s", wideLong.c_str());
    writeFormatted(*target, "%s", narrowLong.c_str());
    writeFormatted(*target, u"%d and %hs", 42, "utf-8");

    const std::vector<std::u16string> written = messages();
    ASSERT_EQ(written.size(), 3u);
    EXPECT_EQ(written[0], std::u16string(4094, u'w'));
    EXPECT_EQ(written[1], std::u16string(4094, u'n'));
    // A short record after two cut ones shows that nothing of the longer messages is carried over.
    EXPECT_EQ(written[2], u"42 and utf-8");
}

// A thread keeps the memory of its records for the next one, but not what a
// record much longer than the cut left behind (the format's whole output).
TEST_F(LogTargetTest, AThreadKeepsItsRecordMemoryUnlessARecordLeftTooMuch) {
    const auto target = started();
    const std::u16string huge(2 * kMaxRecordMemoryUnits, u'h');
    // The order of the cases matters, as the memory belongs to the thread: the huge text must find
    // memory kept by the first record and give it up, and the last record must build it up again
    // from there.
    const struct {
        const char16_t* text;
        bool kept;
    } cases[] = {{u"usual", true}, {huge.c_str(), false}, {u"usual again", true}};
    for (const auto& c : cases) {
        writeFormatted(*target, u"%s", c.text);
        // Read after each record on the same thread that wrote it; on another thread the figure
        // would describe that thread's memory instead.
        const std::size_t kept = RecordMemory::keptUnitsOfThisThread();
        if (c.kept) {
            EXPECT_GT(kept, 0u) << "after " << std::u16string_view(c.text).size() << " units";
            EXPECT_LE(kept, kMaxRecordMemoryUnits);
        } else {
            // An empty string's capacity is the library's inline room, so the expected value is
            // asked for here and not written as a number that differs between libraries.
            EXPECT_EQ(kept, std::u16string().capacity()) << "only a string's inline room stays";
        }
    }
    // The huge record is counted too: giving up its memory must not cost the record itself.
    EXPECT_EQ(messages().size(), std::size(cases));
}

TEST_F(LogTargetTest, CutNeverSplitsASurrogatePair) {
    const auto target = started();
    // 4093 units, then a pair whose second half would be unit 4095.
    const std::u16string text = std::u16string(4093, u'a') + u"\U0001F600" + u"tail";
    writeFormatted(*target, u"%s", text.c_str());
    const std::vector<std::u16string> written = messages();
    ASSERT_EQ(written.size(), 1u);
    // The text has 4093 + 2 + 4 = 4099 units, so it must be cut. A plain cut at 4094 would keep
    // the first half of the pair alone, so the cut moves back one unit and 4093 remain.
    EXPECT_EQ(written[0], std::u16string(4093, u'a'));
}

// The threshold is inclusive: with 30 set, 20 is dropped and 30 is written. Level 70 lies above it
// and passes like any other higher number.
TEST_F(LogTargetTest, RecordsBelowTheThresholdAreDropped) {
    const auto target = started(30);
    writeText(*target, 20, u"debug");
    writeText(*target, 30, u"info");
    writeText(*target, 70, u"none");
    EXPECT_EQ(messages(), (std::vector<std::u16string>{u"info", u"none"}));
}

TEST_F(LogTargetTest, MarkerFilesOnlyLowerTheThreshold) {
    // A trace marker stands for 10 and a debug marker for 20, and the lower of marker and request
    // wins: dpx.debug turns 50 into 20 but leaves 10 alone. The marker's stem must fit the current
    // log file name, BRIO before placement and trellis after it, so BRIO.trace has no effect on a
    // placed target. The dpx markers work in both states.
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
        // A fresh folder per case, or the marker of one row would still lower the threshold in the
        // next.
        useFreshEnv();
        if (c.marker[0] != '\0') writeBytesTo(tmp() + "/" + c.marker, "");
        LogTargetDefault target(env());
        if (c.placed) target.setLogLocation();
        // The request comes after placement, so that it is judged against the markers that belong
        // to the new file name.
        target.setLevel(c.requested);
        EXPECT_EQ(target.levelThreshold(), c.expected);
    }
}

// No setLevel() call here: the default of 30 is itself run past the markers, so BRIO.debug brings
// it down to 20.
TEST_F(LogTargetTest, ConstructorAppliesTheMarkersToLevel30) {
    writeBytesTo(tmp() + "/BRIO.debug", "");
    const LogTargetDefault target(env());
    EXPECT_EQ(target.levelThreshold(), 20);
}

// writeLine() puts the text down in the width it comes in: the wide line as two bytes per unit,
// the narrow one byte for byte, unlike writeRecord, which converts. A null text returns false and
// adds no bytes.
TEST_F(LogTargetTest, WriteLineWritesTheTextAndCrLf) {
    const auto target = started();
    EXPECT_TRUE(target->writeLine(u"ab"));
    EXPECT_TRUE(target->writeLine("cd"));
    EXPECT_FALSE(target->writeLine(static_cast<const char16_t*>(nullptr)));
    // The length is given because the zero bytes would end a C string early: 2 for the mark, 8 for
    // four wide units, 4 for the narrow line, 14 in all. The literal is split after FE because the
    // following "a" would be read as one more hex digit.
    EXPECT_EQ(readBytes(logPath()), std::string("\xFF\xFE"
                                                "a\0b\0\r\0\n\0"
                                                "cd\r\n",
                                                14));
}

TEST_F(LogTargetTest, FailedOrShortWriteLosesTheLineAndLeavesNoPartOfIt) {
    // A UTF-16 unit takes two bytes, so 7 bytes stop in the middle of the fourth unit and 8 stop
    // right after it. Both must be cut back, as must a write that fails outright, once or three
    // times running.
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
        // The whole file is taken as bytes before the failure is armed. Comparing bytes and not
        // lines also catches a single odd byte left at the end.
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
        // Had 7 bytes stayed behind, the units of this line would be shifted by one byte and
        // unreadable; the line comes out right only if the cut-back restored the old end of the
        // file.
        EXPECT_TRUE(target->writeLine(u"next"));
        EXPECT_EQ(readLogLines(logPath()), (std::vector<std::u16string>{u"whole", u"next"}));
    }
}

TEST_F(LogTargetTest, HeaderIsWrittenAsInfoRecordsInLabelOrder) {
    const auto target = started();
    // A null header stands for the one stored in the target, here the banner, the entries A and B
    // and the footer. Each part becomes a record of its own, with the context fields passed in
    // this call.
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
    // The flag turns this header into a change to the stored one: B replaces its old value, C is
    // added, the footer is replaced, and the banner, left empty here, keeps its stored text. The
    // "%s" must reach the log as it stands, since header texts are not formats.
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
    // With neither banner nor footer set, the one entry makes the whole output: empty parts give
    // no line, and nothing is filled in from the stored header.
    other.entries = {{u"Z: ", u"9"}};
    target->writeHeader(30, u"", u"", u"", u"", &other, true);
    EXPECT_EQ(messages(), (std::vector<std::u16string>{u"Z: 9"}));
    EXPECT_EQ(target->storedHeader().entries.count(u"Z: "), 0u);
}

TEST_F(LogTargetTest, RollAtStartPutsTheHeaderBeforeTheNextRecord) {
    { const auto first = placed(30); }
    // The first target is gone by now and has left a file behind. Growing that file to the limit
    // makes the next target's start roll it.
    extendTo(logPath(), 10 * MiB);
    const auto target = started(30);
    ASSERT_EQ(rolledNames().size(), 1u);
    writeText(*target, 30, u"after the roll");
    writeText(*target, 30, u"and one more");
    // The header comes once, ahead of the first record after the roll; the second record follows
    // without it.
    EXPECT_EQ(messages(), (std::vector<std::u16string>{u"***", u"A: 1", u"B: 2", u"***",
                                                       u"after the roll", u"and one more"}));
}

TEST_F(LogTargetTest, RollIsTestedOnceTheRecordTimeHasMoved900Seconds) {
    const auto target = started(30);  // the last test: the start's second
    // The file is at its limit at once, but these bytes were not written by the target, so its own
    // byte count stays low and the passing of time alone can bring on the roll.
    extendTo(logPath(), 10 * MiB);
    // The integer division drops the milliseconds, because the 900 seconds are counted from the
    // whole second of the start.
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

// Busy logging between two 900-second tests: the bytes this target wrote
// since the last test decide too.
TEST_F(LogTargetTest, RollIsTestedOnceTheBytesWrittenSinceTheLastTestReachTheLimit) {
    // The env's clock stands still during the loop, so the 900-second rule cannot be what causes
    // this roll.
    const auto target = started(30);
    const std::u16string big(4000, u'x');
    int64_t written = 0;
    int records = 0;
    while (written < 10 * MiB) {
        writeText(*target, 30, big.c_str());
        written = fileSize(logPath()) - 2;  // after the byte-order mark
        ++records;
    }
    // The big record that reaches 10 MiB is itself still written to the old file, since the count
    // was below the limit when it was tested. The roll waits for the next record.
    EXPECT_TRUE(rolledNames().empty()) << "the test runs before a record's line";
    writeText(*target, 30, u"rolls first");
    ASSERT_EQ(rolledNames().size(), 1u);
    // The dated file holds every byte written before the roll, and the 2 bytes of the mark that
    // "written" leaves out.
    EXPECT_EQ(fileSize(logFolder() + "/" + rolledNames()[0]), written + 2);
    EXPECT_EQ(messages(),
              (std::vector<std::u16string>{u"***", u"A: 1", u"B: 2", u"***", u"rolls first"}));
    // A record takes a little over 8000 bytes, 4000 units of two bytes and its fields, so the
    // limit is met after some 1300 records, not by a few oversized ones.
    EXPECT_GT(records, 1000);
}

// A disk so full that the new file's byte-order mark cannot be written.
TEST_F(LogTargetTest, AStartOnAFullDiskLeavesNoEmptyLogForTheNextStartToSetAside) {
    // The first write to this file is its byte-order mark, so the file has been created but stays
    // empty when the failure strikes.
    env().fail(Operation::Write, 1, u"trellis.log");
    {
        const auto target = placed();
        EXPECT_FALSE(target->isFileLoggingOn());
        EXPECT_FALSE(target->start());
        EXPECT_FALSE(exists(logPath()));
    }
    // Same folder, with the disk working again: a leftover from the failed start would be found
    // here and show up among the rolled names.
    const auto target = started();
    writeText(*target, 30, u"room again");
    EXPECT_TRUE(rolledNames().empty()) << "nothing was set aside";
    EXPECT_EQ(messages(), std::vector<std::u16string>{u"room again"});
}

TEST_F(LogTargetTest, NoLogIsReportedOnceNamingThePathAndTheReason) {
    const std::string prefix = "Trellis writes no log: ";
    // The expected text carries "@" because the folder's name is not known until useFreshEnv() has
    // run inside the loop. For the same reason the set-up steps are functions, called later, and
    // not done while the table is built.
    const struct {
        const char* label;
        std::function<void()> arm;
        std::string expected;  // "@" stands for the env's folder
    } cases[] = {
        {"a log that is written", [] {}, ""},
        {"the log folder is a link",
         [this] {
             ::mkdir((tmp() + "/elsewhere").c_str(), 0700);
             // A failing ASSERT leaves just this lambda, not the test; the loop goes on and the
             // comparison of the reports then fails as well.
             ASSERT_EQ(::symlink((tmp() + "/elsewhere").c_str(), (tmp() + "/Tessera").c_str()), 0);
         },
         prefix + "@/Tessera is a symbolic link"},
        {"the log file cannot be made",
         [this] { env().fail(Operation::Open, 1, u"trellis.log", FakeLogEnv::Always); },
         prefix + "cannot create @/Tessera/VTS/trellis.log: Input/output error"},
        {"a full disk", [this] { env().fail(Operation::Write, 1, u"trellis.log"); },
         prefix + "cannot write @/Tessera/VTS/trellis.log: Input/output error"},
        {"a lock file of another mode",
         [this] {
             // The folder must exist before the target is placed, so that the target finds the
             // lock file instead of creating its own. chmod() then sets 0644 whatever the umask
             // is.
             makeLogFolder();
             writeBytesTo(logFolder() + "/.trellis.lock", "");
             ::chmod((logFolder() + "/.trellis.lock").c_str(), 0644);
         },
         prefix + "the log lock @/Tessera/VTS/.trellis.lock has mode 0644, not 0600"},
        {"control characters in the path",
         [this] {
             // A raw line feed would break the report in two and the escape sequence could
             // recolour a terminal, so both must appear as visible "\n" and "\x1B". The slash
             // ending TMPDIR must not be doubled in the path.
             const std::string odd = tmp() + "/odd\n\x1b[31m";
             ::mkdir(odd.c_str(), 0700);
             env().setVariable("TMPDIR", odd + "/");
             ::mkdir((odd + "/elsewhere").c_str(), 0700);
             ASSERT_EQ(::symlink((odd + "/elsewhere").c_str(), (odd + "/Tessera").c_str()), 0);
         },
         prefix + "@/odd\\n\\x1B[31m/Tessera is a symbolic link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        useFreshEnv();
        c.arm();
        const auto target = placed();
        target->start();
        target->start();  // once, however often it starts
        std::vector<std::string> expected;
        // The guard is needed for the row without a report: find() on an empty text gives npos,
        // and replace() would throw on it.
        if (!c.expected.empty()) {
            expected.push_back(c.expected);
            expected[0].replace(expected[0].find('@'), 1, tmp());
        }
        EXPECT_EQ(env().operatorLines(), expected);
    }
}

// The target's side of a lock that is taken by others or cannot be had at
// all; the real lock's timed-out and abandoned waits are shown with real
// processes in cross_process_mutex_test.cpp and log_processes_test.cpp.
TEST_F(LogTargetTest, NoLockAtAllSwitchesTheTargetOffForGood) {
    // A refused lock differs from a wait that fails: start() still returns true, but the target
    // turns itself off and does not ask again, so the second record is lost although the lock
    // could be had by then.
    env().refuseLock(true);
    const auto target = placed(30);
    EXPECT_TRUE(target->start());
    EXPECT_FALSE(target->isEnabled());
    writeText(*target, 30, u"lost");
    env().refuseLock(false);
    writeText(*target, 30, u"lost too");
    EXPECT_FALSE(target->isEnabled());
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(target->droppedRecordCount(), 0u) << "only waits that failed are counted";
}

// The two kinds of wait the env records: the full one outside a back-off, and the zero one that
// merely looks whether the lock is free while a back-off runs.
constexpr auto FullWait = std::chrono::milliseconds(2000);
constexpr auto Try = std::chrono::milliseconds(0);
// The start of the report; the tests add the count and a full stop, as in "6.".
const std::u16string Report = u"Log lock not taken in time. Records dropped: ";

TEST_F(LogTargetTest, AFailedLockWaitBacksOffAndTheDropsAreReportedOnceTheLockIsBack) {
    using Wait = LogLock::WaitResult;
    for (const Wait failure : {Wait::TimedOut, Wait::Failed}) {
        SCOPED_TRACE(failure == Wait::TimedOut ? "timed out" : "failed");
        useFreshEnv();
        const auto target = started(30);
        // Starting the target has already taken the lock, so those waits are cleared to leave the
        // records' own.
        env().forgetLockWaits();
        env().forceLockWaits(failure);

        // Below the threshold: dropped before the lock is even tried.
        writeText(*target, 20, u"debug");
        EXPECT_TRUE(env().lockWaits().empty());
        writeText(*target, 30, u"a");  // the full wait fails: 1 s of back-off
        writeText(*target, 30, u"b");  // tries only
        env().advance(999);
        writeText(*target, 30, u"c");
        env().advance(1);
        writeText(*target, 30, u"d");  // a full wait again, failing: 2 s
        env().advance(1999);
        writeText(*target, 30, u"e");
        env().advance(1);
        writeText(*target, 30, u"f");  // full, failing: 4 s
        // Record a fails at 0 ms and sets the back-off to end at 1000. The tries at 0 and 999 fail
        // without prolonging it, so d at 1000 waits in full and moves the end to 3000. The try at
        // 2999 is followed by the full wait of f at 3000.
        EXPECT_EQ(env().lockWaits(),
                  (std::vector<std::chrono::milliseconds>{FullWait, Try, Try, FullWait, Try,
                                                          FullWait}));
        EXPECT_TRUE(target->isEnabled());
        // Records a to f; the debug record is not counted, as it was refused by level and not by
        // the lock.
        EXPECT_EQ(target->droppedRecordCount(), 6u);
        EXPECT_TRUE(messages().empty());

        // Free again: taken at the next try, the report first.
        env().forceLockWaits(std::nullopt);
        env().forgetLockWaits();
        writeText(*target, 30, u"g");
        writeText(*target, 30, u"h");
        // g falls within the 4 seconds begun by f and so merely tries. Its success ends the
        // back-off, and h may wait in full again.
        EXPECT_EQ(env().lockWaits(), (std::vector<std::chrono::milliseconds>{Try, FullWait}));
        EXPECT_EQ(messages(), (std::vector<std::u16string>{Report + u"6.", u"g", u"h"}));
        LogLine report;
        ASSERT_TRUE(parseLine(readLogLines(logPath())[0], report));
        EXPECT_EQ(report.level, u"WARN");
        EXPECT_EQ(report.fields[1], u"Trellis");
        // Writing the report clears the count, so the same drops are not reported twice.
        EXPECT_EQ(target->droppedRecordCount(), 0u);
    }
}

TEST_F(LogTargetTest, TheBackOffStopsGrowingAtAMinute) {
    const auto target = started(30);
    env().forceLockWaits(LogLock::WaitResult::TimedOut);
    env().forgetLockWaits();
    // Mirrors the target's own doubling: 1, 2, 4, 8, 16, 32 and 64 seconds, then 64 twice more.
    // Nine rounds are needed to see that the value stays there.
    int64_t backOff = 1000;
    for (int failure = 0; failure < 9; ++failure) {
        writeText(*target, 30, u"x");  // full, failing
        // One millisecond before the end a record still tries, and the next round's first record,
        // at the end exactly, waits in full. This pins the length of each back-off from both
        // sides.
        env().advance(backOff - 1);
        writeText(*target, 30, u"x");  // still a try
        env().advance(1);
        backOff = std::min<int64_t>(backOff * 2, 64000);
    }
    std::vector<std::chrono::milliseconds> expected;
    for (int failure = 0; failure < 9; ++failure) {
        expected.push_back(FullWait);
        expected.push_back(Try);
    }
    EXPECT_EQ(env().lockWaits(), expected);
}

TEST_F(LogTargetTest, ALockTakenBySomeoneElseAtSetUpCostsOneBoundedWait) {
    env().forceLockWaits(LogLock::WaitResult::TimedOut);
    const auto target = placed(30);  // the file is opened under the lock
    EXPECT_TRUE(target->start());
    writeText(*target, 30, u"first");
    // Placing the file, opening it at the start, the start's roll check and
    // the record: one full wait.
    EXPECT_EQ(env().lockWaits(), (std::vector<std::chrono::milliseconds>{FullWait, Try, Try, Try}));
    // The drop count is 1, not 4: the failed waits of placing and starting lost no record. The
    // file, not opened until now, is opened with this record, and the report goes ahead of it.
    env().forceLockWaits(std::nullopt);
    writeText(*target, 30, u"second");
    EXPECT_EQ(messages(), (std::vector<std::u16string>{Report + u"1.", u"second"}));
}

// Abandoned means the former holder ended without releasing the lock, and the wait has
// nevertheless handed it over. Treating it as a failure would drop records and start a back-off
// after a crash elsewhere.
TEST_F(LogTargetTest, AnAbandonedLockCountsAsTaken) {
    const auto target = started(30);
    env().forceLockWaits(LogLock::WaitResult::Abandoned);
    writeText(*target, 30, u"written");
    EXPECT_EQ(messages(), (std::vector<std::u16string>{u"written"}));
    EXPECT_EQ(target->droppedRecordCount(), 0u);
}
}  // namespace
}  // namespace brio::test
