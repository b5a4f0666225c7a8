// The process-wide logger and target as initialize sets them up without a
// host log function, and fallbackHostLog's forwarding. The process-wide
// objects exist once per process, so one test walks through their life.
#include "logging/own_logging.h"

#include <unistd.h>

#include "tests/support/log_file_test_support.h"

namespace brio::test {
namespace {

using OwnLoggingTest = LogFolderTest;

TEST_F(OwnLoggingTest, SetUpOnceForwardHostCallsAndReuseOnRepeat) {
    ASSERT_EQ(processLogger(), nullptr) << "another test set up the process-wide logger";
    EXPECT_EQ(fallbackHostLog(10, u"Trellis", u"TrellisExternal", u"", u"", u"before"), 0);
    EXPECT_FALSE(exists(logPath()));

    ASSERT_TRUE(setUpOwnLogging());
    Logger* logger = processLogger();
    LogTargetDefault* target = processLogTarget();
    ASSERT_NE(logger, nullptr);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(logger->loggerName, u"Trellis");
    EXPECT_EQ(logger->context2, u"Trellis");
    EXPECT_EQ(target->targetName(), u"Trellis");
    EXPECT_EQ(target->levelThreshold(), 10);
    EXPECT_TRUE(target->isStarted());
    EXPECT_EQ(target->secretKeyList().size(), 8u);
    EXPECT_EQ(target->storedHeader().banner, std::u16string(78, u'*'));
    EXPECT_FALSE(target->isHeaderPending());
    ASSERT_NE(sharedRegistry().targetsFor(u"Trellis"), nullptr);

    EXPECT_EQ(fallbackHostLog(10, u"Trellis", u"TrellisExternal", u"", u"", u"Logger initialized!"),
              0);
    // A second set-up (a repeated initialize) builds and registers nothing new.
    ASSERT_TRUE(setUpOwnLogging());
    EXPECT_EQ(processLogger(), logger);
    EXPECT_EQ(processLogTarget(), target);
    EXPECT_EQ(sharedRegistry().targetsFor(u"Trellis")->size(), 1u);
    fallbackHostLog(30, u"Source", u"Category", u"Extra1", u"Extra2", u"value %d %s", 7, u"x");

    const std::vector<std::u16string> lines = readLogLines(logPath());
    ASSERT_EQ(lines.size(), 2u);
    const std::u16string thread = u16(std::to_string(gettid()));
    LogLine first;
    ASSERT_TRUE(parseLine(lines[0], first));
    EXPECT_EQ(lines[0].substr(first.time.size()), u" | [TRACE] |  | Trellis |  |  |  | Trellis | " +
                                                      thread + u" | Logger initialized!");
    LogLine second;
    ASSERT_TRUE(parseLine(lines[1], second));
    EXPECT_EQ(second.level, u"INFO");
    EXPECT_EQ(second.fields[3], u"");
    EXPECT_EQ(second.fields[4], u"Extra2");  // extra2 as detail1
    EXPECT_EQ(second.fields[5], u"Source");  // source as detail2
    EXPECT_EQ(second.message, u"value 7 x");
}

}  // namespace
}  // namespace brio::test
