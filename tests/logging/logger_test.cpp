// The logger front end over a real file target: what each operation puts in
// the record's level, fields and message, the null rules, lookup by name,
// several targets per name, registerTarget, and targets that come and go
// while threads log.
#include "logging/logger.h"

#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "tests/support/log_file_test_support.h"

namespace brio::test {
namespace {

// Gives each test a real log file and a logger that reaches it by name: the logger looks up
// "Trellis" in the registry, and the registry leads to the started target. Tests log through the
// logger and read the file back with records(). The members are destroyed in reverse order, so the
// logger goes before the registry it points to.
class LoggerTest : public LogFolderTest {
protected:
    void SetUp() override {
        LogFolderTest::SetUp();
        target = startedTarget();
        // A failure here ends the set-up and the test's body is not run, so no test logs into a
        // registry without a target.
        ASSERT_TRUE(registerTarget(registry, target.get()));
        // Two separate uses of one text: loggerName is the key for finding the targets, context2
        // is what appears in the record's second field.
        logger.loggerName = u"Trellis";
        logger.context2 = u"Trellis";
    }

    // Reads the file anew at each call. The checks are EXPECT because ASSERT cannot be used in a
    // function that returns a value; a line that does not parse is still added, so the count stays
    // one per line.
    std::vector<LogLine> records() const {
        std::vector<LogLine> parsed;
        for (const std::u16string& line : readLogLines(logPath())) {
            LogLine one;
            EXPECT_TRUE(parseLine(line, one)) << u8(line);
            parsed.push_back(one);
        }
        return parsed;
    }

    LogTargetRegistry registry;
    std::unique_ptr<LogTargetDefault> target;
    Logger logger{&registry};
};

TEST_F(LoggerTest, EachOperationFillsLevelFieldsAndMessage) {
    // An empty field4 means that the logger's own context4 is expected there. The casts on null
    // pick the wide overload, which a bare nullptr would leave open. A null detail in these
    // unscoped calls gives an empty field, not a lost record. Level 45 comes out as ALL and 70 as
    // NONE.
    const struct {
        const char* label;
        std::function<void(Logger&)> call;
        const char16_t* level;
        const char16_t* field4;
        const char16_t* field5;
        const char16_t* field6;
        const char16_t* message;
    } cases[] = {
        {"trace N", [](Logger& l) { l.trace("t %d", 1); }, u"TRACE", u"", u"", u"", u"t 1"},
        {"trace W", [](Logger& l) { l.trace(u"t %d", 2); }, u"TRACE", u"", u"", u"", u"t 2"},
        {"debug N", [](Logger& l) { l.debug("d %s", "x"); }, u"DEBUG", u"", u"", u"", u"d x"},
        {"debug W", [](Logger& l) { l.debug(u"d %s", u"y"); }, u"DEBUG", u"", u"", u"", u"d y"},
        {"info N", [](Logger& l) { l.info("i"); }, u"INFO", u"", u"", u"", u"i"},
        {"info W", [](Logger& l) { l.info(u"i %hs", "n"); }, u"INFO", u"", u"", u"", u"i n"},
        {"warn N", [](Logger& l) { l.warn("D", "w"); }, u"WARN", u"", u"D", u"", u"w"},
        {"warn W null detail",
         [](Logger& l) { l.warn(static_cast<const char16_t*>(nullptr), u"w"); }, u"WARN", u"", u"",
         u"", u"w"},
        {"error N", [](Logger& l) { l.error("D", "e %d", 3); }, u"ERROR", u"", u"D", u"", u"e 3"},
        {"error W", [](Logger& l) { l.error(u"D", u"e"); }, u"ERROR", u"", u"D", u"", u"e"},
        {"fatal N", [](Logger& l) { l.fatal("D", "f"); }, u"FATAL", u"", u"D", u"", u"f"},
        {"fatal W", [](Logger& l) { l.fatal(u"D", u"f %u", 4u); }, u"FATAL", u"", u"D", u"",
         u"f 4"},
        {"log N", [](Logger& l) { l.log(45, "a", "b", "l %d", 5); }, u"ALL", u"", u"a", u"b",
         u"l 5"},
        {"log W null details",
         [](Logger& l) { l.log(70, static_cast<const char16_t*>(nullptr), nullptr, u"l"); },
         u"NONE", u"", u"", u"", u"l"},
        {"traceScoped N", [](Logger& l) { l.traceScoped("S", "s %d", 6); }, u"TRACE", u"S", u"",
         u"", u"s 6"},
        {"debugScoped W", [](Logger& l) { l.debugScoped(u"S", u"s"); }, u"DEBUG", u"S", u"", u"",
         u"s"},
        {"infoScoped W", [](Logger& l) { l.infoScoped(u"S", u"%d", 5); }, u"INFO", u"S", u"", u"",
         u"5"},
        {"warnScoped N", [](Logger& l) { l.warnScoped("S", "D", "w"); }, u"WARN", u"S", u"D", u"",
         u"w"},
        {"errorScoped W", [](Logger& l) { l.errorScoped(u"S", u"D", u"e %d", 7); }, u"ERROR", u"S",
         u"D", u"", u"e 7"},
        {"fatalScoped N", [](Logger& l) { l.fatalScoped("\xC3\x9C", "D", "f"); }, u"FATAL",
         u"\u00DC", u"D", u"", u"f"},
    };
    logger.context1 = u"one";
    logger.context3 = u"three";
    logger.context4 = u"four";
    // All calls run first and the lines are matched by position afterwards, so the size check must
    // stop the test before a missing record could pair lines with the wrong cases.
    for (const auto& c : cases) c.call(logger);

    const std::vector<LogLine> written = records();
    ASSERT_EQ(written.size(), std::size(cases));
    for (std::size_t i = 0; i < written.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.label);
        const LogLine& line = written[i];
        EXPECT_EQ(line.level, c.level);
        EXPECT_EQ(line.fields[0], u"one");
        EXPECT_EQ(line.fields[1], u"Trellis");
        EXPECT_EQ(line.fields[2], u"three");
        // A scoped operation puts its scope in the fourth field of that one record; the others
        // show context4.
        EXPECT_EQ(line.fields[3], c.field4[0] != u'\0' ? c.field4 : u"four");
        EXPECT_EQ(line.fields[4], c.field5);
        EXPECT_EQ(line.fields[5], c.field6);
        EXPECT_EQ(line.message, c.message);
    }
    EXPECT_EQ(logger.context4, u"four");  // a scope never replaces the field itself
}

// logV takes the list itself, where the target's writeRecord takes its address. The list is begun
// and ended here, around the call.
void callLogV(Logger& logger, const char16_t* format, ...) {
    va_list args;
    va_start(args, format);
    logger.logV(30, u"d1", u"d2", format, args);
    va_end(args);
}

TEST_F(LoggerTest, NullTextsThatStopTheRecordWriteNothing) {
    // The texts that may not be null: the message in every operation, the scope in the scoped
    // ones, and there the detail too. The same null detail passed to the unscoped warn() or log()
    // would just leave its field empty.
    const std::function<void(Logger&)> calls[] = {
        [](Logger& l) { l.info(static_cast<const char*>(nullptr)); },
        [](Logger& l) { l.trace(static_cast<const char16_t*>(nullptr)); },
        [](Logger& l) { l.warn(u"D", nullptr); },
        [](Logger& l) { l.log(30, "a", "b", nullptr); },
        [](Logger& l) { callLogV(l, nullptr); },
        [](Logger& l) { l.traceScoped(static_cast<const char*>(nullptr), "m"); },
        [](Logger& l) { l.infoScoped(u"S", nullptr); },
        [](Logger& l) { l.warnScoped(u"S", nullptr, u"m"); },
        [](Logger& l) { l.errorScoped(static_cast<const char*>(nullptr), "D", "m"); },
        [](Logger& l) { l.fatalScoped("S", nullptr, "m"); },
    };
    for (const auto& call : calls) call(logger);
    EXPECT_TRUE(records().empty());
}

TEST_F(LoggerTest, LogVHandsTheCallersArgumentsOn) {
    // A text and a number in one format: both come out right only if the list arrives unread and
    // in order.
    callLogV(logger, u"%s=%d", u"n", 12);
    const std::vector<LogLine> written = records();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].fields[4], u"d1");
    EXPECT_EQ(written[0].fields[5], u"d2");
    EXPECT_EQ(written[0].message, u"n=12");
}

TEST_F(LoggerTest, NarrowUtf8TextGivesTheSameRecordAsWideText) {
    logger.warn("d\xC3\xA9tail",
                "Gr\xC3\xBC\xC3\x9F"
                "e %s %d",
                "\xE2\x88\x9A", 1);
    // The same record in UTF-16. The narrow call's "%s" argument is UTF-8 as well, so the format,
    // the detail and the inserted text must all be converted.
    logger.warn(u"d\u00E9tail", u"Gr\u00FC\u00DFe %s %d", u"\u221A", 1);
    const std::vector<LogLine> written = records();
    ASSERT_EQ(written.size(), 2u);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(written[0].fields[i], written[1].fields[i]) << i;
    EXPECT_EQ(written[0].message, u"Gr\u00FC\u00DFe \u221A 1");
    EXPECT_EQ(written[0].message, written[1].message);
}

TEST_F(LoggerTest, RecordsForANameWithoutTargetsAreDropped) {
    // Three ways to find no target: a name that differs in case, a logger without a registry, and
    // a registry without entries. In each the call returns quietly and the fixture's log stays
    // empty.
    Logger otherCase(&registry);
    otherCase.loggerName = u"trellis";
    otherCase.info(u"dropped");
    Logger noRegistry;
    noRegistry.loggerName = u"Trellis";
    noRegistry.info(u"dropped");
    LogTargetRegistry empty;
    Logger unregistered(&empty);
    unregistered.loggerName = u"Trellis";
    unregistered.info(u"dropped");
    EXPECT_TRUE(records().empty());
}

TEST_F(LoggerTest, EveryTargetOfTheNameGetsItsOwnArguments) {
    // Taken before the folder changes, because logPath() names the log in the current temporary
    // folder and will point to the second target's file from then on.
    const std::string firstLog = logPath();
    useFreshTemporaryFolder();
    const auto second = startedTarget();
    ASSERT_TRUE(registerTarget(registry, second.get()));
    // Formatting uses up an argument list, so the second target needs a fresh copy. Arguments of
    // three different types make a reused list show as a wrong message in one of the files.
    logger.info(u"%s %d %hs", u"wide", 7, "narrow");
    for (const std::string& path : {firstLog, logPath()}) {
        SCOPED_TRACE(path);
        const std::vector<std::u16string> lines = readLogLines(path);
        ASSERT_EQ(lines.size(), 1u);
        LogLine parsed;
        ASSERT_TRUE(parseLine(lines[0], parsed));
        EXPECT_EQ(parsed.message, u"wide 7 narrow");
    }
}

TEST_F(LoggerTest, RegisterTargetEntersEachStartedTargetOnce) {
    ASSERT_NE(registry.targetsFor(u"Trellis"), nullptr);
    EXPECT_EQ(registry.targetsFor(u"Trellis")->size(), 1u);
    // Registering again reports success but adds no second entry, which would otherwise write each
    // record twice.
    EXPECT_TRUE(registerTarget(registry, target.get()));
    EXPECT_EQ(registry.targetsFor(u"Trellis")->size(), 1u);
    EXPECT_FALSE(registerTarget(registry, nullptr));

    // A target that cannot start (its log folder is reached through a link).
    useFreshTemporaryFolder();
    // The log folder's parent is a link, which the target refuses, so its start fails inside
    // registerTarget().
    ASSERT_EQ(::symlink("/", (tmp() + "/Tessera").c_str()), 0);
    auto failing = placedTarget();
    failing->setName(u"Other");
    EXPECT_FALSE(registerTarget(registry, failing.get()));
    // Null and not an empty list: a target that failed to start leaves no trace of its name in the
    // registry.
    EXPECT_EQ(registry.targetsFor(u"Other"), nullptr);
}

// The logger keeps its list of targets; a target registered while other
// threads log reaches every record they log after its registration, and
// one removed no record logged after its removal.
TEST_F(LoggerTest, TargetsRegisteredOrRemovedWhileThreadsLogAreSeenByTheNextRecord) {
    const std::string firstLog = logPath();
    useFreshTemporaryFolder();
    const auto second = startedTarget();
    constexpr int Threads = 4;
    constexpr int RecordsPerPhase = 50;
    // The main thread moves the phase on and the workers answer through "ready": it reaches 4
    // after the first records and 8 after phase 1. Each change to the registry is made between two
    // such points.
    std::atomic<int> phase{0};  // 0 before, 1 both targets, 2 the first removed
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        // The thread's number is captured by value, since the loop goes on changing t while the
        // thread runs.
        threads.emplace_back([&, t] {
            logger.info(u"first %d", t);
            ready.fetch_add(1);
            // While waiting, the threads keep logging trace records, so the registry changes under
            // a logger in use. Those records begin with "waiting" and are left out of the counts.
            for (int seen = 1; seen <= 2; ++seen) {
                while (phase.load() < seen) logger.trace(u"waiting %d", t);
                for (int i = 0; i < RecordsPerPhase; ++i)
                    logger.info(u"phase %d %d %d", seen, t, i);
                ready.fetch_add(1);
            }
        });
    }
    while (ready.load() < Threads) std::this_thread::yield();
    // Registered before the phase moves on, so a thread that sees phase 1 logs after the
    // registration. The first records were finished by then, which is why the second log must hold
    // none of them.
    ASSERT_TRUE(registerTarget(registry, second.get()));
    phase.store(1);
    while (ready.load() < 2 * Threads) std::this_thread::yield();
    // Removed after the last phase 1 record and before phase 2 is announced, so the first log must
    // end with all of the former and none of the latter.
    registry.remove(target.get());
    phase.store(2);
    for (std::thread& thread : threads) thread.join();

    // Counts by the start of the message. The space that ends each prefix keeps a number from
    // matching a longer one that begins with the same digit.
    const auto count = [](const std::string& path, const std::u16string& prefix) {
        int found = 0;
        for (const std::u16string& line : readLogLines(path)) {
            LogLine parsed;
            EXPECT_TRUE(parseLine(line, parsed)) << u8(line);
            if (parsed.message.compare(0, prefix.size(), prefix) == 0) ++found;
        }
        return found;
    };
    EXPECT_EQ(count(firstLog, u"first "), Threads);
    // 4 threads with 50 records each make 200 lines in both logs for phase 1, when both targets
    // were registered.
    EXPECT_EQ(count(firstLog, u"phase 1 "), Threads * RecordsPerPhase);
    EXPECT_EQ(count(firstLog, u"phase 2 "), 0);
    EXPECT_EQ(count(logPath(), u"first "), 0);
    EXPECT_EQ(count(logPath(), u"phase 1 "), Threads * RecordsPerPhase);
    EXPECT_EQ(count(logPath(), u"phase 2 "), Threads * RecordsPerPhase);
}

TEST(LogTargetRegistryTest, SharedRegistryIsOneInstance) {
    // Comparing addresses shows that two calls give the same object and not equal copies, so a
    // target registered through one call is found through another.
    EXPECT_EQ(&sharedRegistry(), &sharedRegistry());
}

}  // namespace
}  // namespace brio::test
