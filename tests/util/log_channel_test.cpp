// LogChannel: the three channels' sources, silence without a function and
// the record's fixed fields.
#include "util/log_channel.h"

#include <gtest/gtest.h>

#include <vector>

#include "kestrel/kestrel_log.h"
#include "tests/support/recording_log.h"

namespace trellis {
namespace {

using test::LogRecord;
using test::RecordingLog;

TEST(LogChannelTest, EachChannelWritesItsOwnSourceAndNothingWithoutAFunction) {
    struct Case {
        LogChannel& channel;
        const char16_t* source;
    };
    const Case cases[] = {{hostLog, u"Trellis"},
                          {utilityLog, u"BRIOUtils"},
                          {kestrel::log, u"KestrelWrapper"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(test::printable(c.source));
        RecordingLog::clear();
        c.channel(LogLevel::Warn, u"Category", u"unheard %d", 1);
        EXPECT_TRUE(RecordingLog::records().empty());

        c.channel.set(&RecordingLog::function);
        EXPECT_EQ(c.channel.function(), &RecordingLog::function);
        c.channel(LogLevel::Warn, u"Category", u"%s and %d", u"text", 7);
        c.channel.set(nullptr);

        const std::vector<LogRecord> records = RecordingLog::records();
        ASSERT_EQ(records.size(), 1u) << RecordingLog::describe();
        EXPECT_EQ(records[0].level, 40);
        EXPECT_EQ(records[0].source, c.source);
        EXPECT_EQ(records[0].category, u"Category");
        EXPECT_EQ(records[0].extra1, u"");
        EXPECT_EQ(records[0].extra2, u"");
        EXPECT_EQ(records[0].text, u"text and 7");
    }
}

}  // namespace
}  // namespace trellis
