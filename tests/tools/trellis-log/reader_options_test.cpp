// trellis-log's command line: each option in its long and short form, the
// levels by number and by name, the times of --since and --until, and the
// errors that send the usage text.
#include "tools/trellis-log/reader_options.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>

#include "tools/trellis-log/time_bound.h"

namespace trellis::logreader {
namespace {

// 2026-01-05 08:05:09 UTC, a Monday.
constexpr int64_t kNow = 1767600309;

class ReaderOptionsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }

    static ReaderOptionsResult parse(const std::vector<std::string>& arguments) {
        return parseReaderOptions(arguments, kNow);
    }
};

TEST_F(ReaderOptionsTest, DefaultsReadTheOwnLogAsText) {
    const auto parsed = parse({});
    ASSERT_TRUE(parsed.options);
    EXPECT_FALSE(parsed.options->file);
    EXPECT_FALSE(parsed.options->all);
    EXPECT_FALSE(parsed.options->follow);
    EXPECT_FALSE(parsed.options->minimumLevel);
    EXPECT_FALSE(parsed.options->since);
    EXPECT_FALSE(parsed.options->until);
    EXPECT_FALSE(parsed.options->grep);
    EXPECT_EQ(parsed.options->output, OutputForm::Text);
}

TEST_F(ReaderOptionsTest, LongAndShortForms) {
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {"--file", "/x/trellis.log", "--all", "--follow", "--level", "WARN", "--since",
              "08:00", "--until", "now", "--grep", "a b", "--output", "json"},
             {"-F", "/x/trellis.log", "-a", "-f", "-p", "WARN", "-S", "08:00", "-U", "now", "-g",
              "a b", "-o", "json"},
         }) {
        SCOPED_TRACE(arguments[0]);
        const auto parsed = parse(arguments);
        ASSERT_TRUE(parsed.options) << parsed.error;
        EXPECT_EQ(parsed.options->file, "/x/trellis.log");
        EXPECT_TRUE(parsed.options->all);
        EXPECT_TRUE(parsed.options->follow);
        EXPECT_EQ(parsed.options->minimumLevel, 40);
        EXPECT_EQ(parsed.options->since, 20260105080000000);
        EXPECT_EQ(parsed.options->until, 20260105080509999);
        EXPECT_EQ(parsed.options->grep, "a b");
        EXPECT_EQ(parsed.options->output, OutputForm::Json);
    }
    EXPECT_TRUE(parse({"--help"}).options->help);
    EXPECT_TRUE(parse({"-h"}).options->help);
    EXPECT_TRUE(parse({"--version"}).options->version);
    EXPECT_EQ(parse({"--output", "text"}).options->output, OutputForm::Text);
}

TEST_F(ReaderOptionsTest, Errors) {
    const struct {
        std::vector<std::string> arguments;
        const char* error;
    } cases[] = {
        {{"--bogus"}, "unknown option: --bogus"},
        {{"trellis.log"}, "unknown option: trellis.log"},
        {{"--file"}, "--file needs a value"},
        {{"--file", ""}, "--file needs a file name"},
        {{"--level", "LOUD"}, "--level needs a number or one of TRACE"},
        {{"--level", "40x"}, "--level needs a number"},
        {{"--level", "99999999999"}, "--level needs a number"},
        {{"--since", "soon"}, "--since needs a time"},
        {{"--until", "2026-13-01"}, "--until needs a time"},
        {{"--output", "xml"}, "--output needs text or json, not xml"},
        {{"-o"}, "--output needs a value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        const auto parsed = parse(c.arguments);
        EXPECT_FALSE(parsed.options);
        EXPECT_EQ(parsed.error.rfind(c.error, 0), 0u) << parsed.error;
    }
}

TEST(ParseLevelTest, NumbersAndNamesInAnyCase) {
    const struct {
        const char* text;
        bool valid;
        int32_t level;
    } cases[] = {
        {"40", true, 40},    {"45", true, 45},
        {"-5", true, -5},    {"0", true, 0},
        {"TRACE", true, 10}, {"debug", true, 20},
        {"Info", true, 30},  {"warn", true, 40},
        {"ERROR", true, 50}, {"fatal", true, 60},
        {"NONE", true, 70},  {"all", true, std::numeric_limits<int32_t>::min()},
        {"", false, 0},      {"WARNING", false, 0},
        {"4 0", false, 0},   {"2147483648", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        int32_t level = 12345;
        EXPECT_EQ(parseLevel(c.text, level), c.valid);
        EXPECT_EQ(level, c.valid ? c.level : 12345);
    }
}

TEST_F(ReaderOptionsTest, TimesOfSinceAndUntil) {
    const struct {
        const char* text;
        int64_t since;  // 0: not a time
        int64_t until;
    } cases[] = {
        {"2026-01-05 08:05:09", 20260105080509000, 20260105080509999},
        {"2026-01-05T08:05:09", 20260105080509000, 20260105080509999},
        {"2026-01-05 08:05:09.250", 20260105080509250, 20260105080509250},
        {"2026-1-5 8:05", 20260105080500000, 20260105080500999},
        {"2026-01-05", 20260105000000000, 20260105000000999},
        {"08:05", 20260105080500000, 20260105080500999},
        {"23:59:59", 20260105235959000, 20260105235959999},
        {"01/05/26 08:05:09", 20260105080509000, 20260105080509999},
        {"01/05/26 08:05:09:250", 20260105080509250, 20260105080509250},
        {"now", 20260105080509000, 20260105080509999},
        {"today", 20260105000000000, 20260105000000999},
        {"yesterday", 20260104000000000, 20260104000000999},
        {"-30s", 20260105080439000, 20260105080439999},
        {"-10m", 20260105075509000, 20260105075509999},
        {"-2h", 20260105060509000, 20260105060509999},
        {"-5d", 20251231080509000, 20251231080509999},
        {"", 0, 0},
        {"soon", 0, 0},
        {"-10", 0, 0},
        {"-10y", 0, 0},
        {"10m", 0, 0},
        {"2026-01-05 08:05:09 extra", 0, 0},
        {"2026-01-05X08:05", 0, 0},
        {"2026-13-05", 0, 0},
        {"2026-01-32", 0, 0},
        {"24:00", 0, 0},
        {"08:60", 0, 0},
        {"01/05/26", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        int64_t since = 0;
        int64_t until = 0;
        EXPECT_EQ(parseTimeBound(c.text, BoundKind::Since, kNow, since), c.since != 0);
        EXPECT_EQ(parseTimeBound(c.text, BoundKind::Until, kNow, until), c.until != 0);
        EXPECT_EQ(since, c.since);
        EXPECT_EQ(until, c.until);
    }
}

TEST(StampTimeTest, ALinesStampIsATimeOfTheSameScale) {
    brio::RecordStamp stamp;
    stamp.year = 26;
    stamp.month = 1;
    stamp.day = 5;
    stamp.hour = 8;
    stamp.minute = 5;
    stamp.second = 9;
    stamp.millisecond = 250;
    EXPECT_EQ(stampTime(stamp), 20260105080509250);
}

}  // namespace
}  // namespace trellis::logreader
