// trellis-log's command line: the spellings getopt_long accepts giving the
// same options, the one-line refusals, the levels by number, by the log's
// names and by syslog's and as ranges, the times of --since and --until in
// journalctl's forms, and a stamp placed on the clock for JSON.
#include "tools/trellis-log/reader_options.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <sstream>

#include "tools/trellis-log/time_bound.h"

namespace trellis {
namespace {

// 2026-01-05 08:05:09 UTC, a Monday.
constexpr int64_t kNow = 1767600309;
// The lowest value an int32_t has, so as a minimum it shuts out no level and as one end of a range
// it is always the lower.
constexpr int32_t kAll = std::numeric_limits<int32_t>::min();

// Changes the zone of the whole process, not of one test. tzset() makes the C library read TZ
// again.
void useTimeZone(const char* zone) {
    ::setenv("TZ", zone, 1);
    ::tzset();
}

class ReaderOptionsTest : public ::testing::Test {
protected:
    // Undoes a zone that an earlier test left behind; AUtcTimeIsReadInLocalTime, for one, ends in
    // Berlin.
    void SetUp() override { useTimeZone("UTC"); }

    // Passes a fixed clock, so that spans such as -5min and words such as now give the same result
    // on any day.
    static ReaderOptionsResult parse(const std::vector<std::string>& arguments) {
        return parseReaderOptions(arguments, kNow);
    }
};

// Prints "-" for an empty optional, which keeps an absent count apart from a count of 0.
template <typename T>
std::string shown(const std::optional<T>& value) {
    std::ostringstream text;
    if (value) {
        text << *value;
    } else {
        text << "-";
    }
    return text.str();
}

// Every field, so that two parses can be compared as a whole.
std::string describe(const ReaderOptions& o) {
    // A new field of ReaderOptions has to be added here as well; otherwise parses that differ only
    // in it would compare equal. Flags print as 0 or 1 and the output form as its number, 0 being
    // text.
    std::ostringstream text;
    text << "file=" << shown(o.file) << " all=" << o.all << " follow=" << o.follow
         << " lines=" << shown(o.lines) << " reverse=" << o.reverse
         << " level=" << shown(o.minimumLevel) << ".." << shown(o.maximumLevel)
         << " since=" << shown(o.since) << " until=" << shown(o.until) << " grep=" << shown(o.grep)
         << " caseSensitive=" << o.caseSensitive << " output=" << static_cast<int>(o.output)
         << " noColor=" << o.noColor << " help=" << o.help << " version=" << o.version;
    return text.str();
}

TEST_F(ReaderOptionsTest, DefaultsReadTheOwnLogAsText) {
    const auto parsed = parse({});
    ASSERT_TRUE(parsed.options);
    EXPECT_EQ(describe(*parsed.options),
              "file=- all=0 follow=0 lines=- reverse=0 level=-..- since=- until=- grep=- "
              "caseSensitive=1 output=0 noColor=0 help=0 version=0");
}

TEST_F(ReaderOptionsTest, EverySpellingOfAnOptionGivesTheSameOptions) {
    using Line = std::vector<std::string>;
    // Some rows rest on finer rules. In -fn20 the f takes no argument and n takes the rest, 20. A
    // value may begin with a dash, as in -S -5min. --case-sensitive takes a value only after "=",
    // and of it and -i the later one wins. The absolute since row is five minutes before kNow,
    // 08:00:09.
    const struct {
        const char* what;
        std::vector<Line> spellings;  // all alike, the first as the issue writes it
    } groups[] = {
        {"level",
         {{"--level=warning"},
          {"--level", "warning"},
          {"-p", "warning"},
          {"-pwarning"},
          {"-p", "WARN"},
          {"--level", "40"},
          {"--lev=Warn"}}},
        {"all and follow",
         {{"-af"}, {"-fa"}, {"-a", "-f"}, {"--all", "--follow"}, {"-a", "--foll"}}},
        {"lines and follow",
         {{"-n", "20", "-f"},
          {"-n20", "-f"},
          {"-fn20"},
          {"-fn", "20"},
          {"--lines=20", "--follow"},
          {"--lines", "20", "-f"},
          {"-n", "20", "-f", "--"}}},
        {"since, a span back",
         {{"--since", "-5min"},
          {"--since=-5min"},
          {"-S-5min"},
          {"-S", "-5min"},
          {"--since", "5 min ago"},
          {"--since=5min ago"},
          {"-S", "-300s"},
          {"-S", "-5m"},
          {"--since", "2026-01-05 08:00:09"}}},
        {"reverse with lines", {{"-r", "-n", "3"}, {"--reverse", "--lines=3"}, {"-rn3"}}},
        {"json",
         {{"--output=json"}, {"--output", "json"}, {"-o", "json"}, {"-ojson"}, {"--out=json"}}},
        {"grep, case ignored",
         {{"-i", "-g", "x|y"},
          {"-ig", "x|y"},
          {"--grep=x|y", "--case-sensitive=no"},
          {"-g", "x|y", "--case-sensitive=false"},
          {"-g", "x|y", "--case-sensitive", "-i"}}},
        {"grep, case counted",
         {{"-g", "x|y"},
          {"-i", "--case-sensitive", "-g", "x|y"},
          {"--case-sensitive=yes", "-gx|y"}}},
        {"file", {{"-F", "/x/t.log"}, {"-F/x/t.log"}, {"--file=/x/t.log"}, {"--file", "/x/t.log"}}},
        {"help", {{"-h"}, {"--help"}, {"--he"}}},
        {"until now", {{"-U", "now"}, {"--until=now"}, {"--until", "@1767600309"}}},
        {"no colour", {{"--no-color"}, {"--no-c"}}},
    };
    for (const auto& group : groups) {
        SCOPED_TRACE(group.what);
        const auto first = parse(group.spellings[0]);
        ASSERT_TRUE(first.options) << first.error;
        // Without this check a group would pass even if the parser ignored the option, since all
        // its spellings would then agree on the defaults.
        EXPECT_NE(describe(*first.options), describe(*parse({}).options)) << "changes nothing";
        for (const Line& spelling : group.spellings) {
            SCOPED_TRACE(::testing::PrintToString(spelling));
            const auto parsed = parse(spelling);
            ASSERT_TRUE(parsed.options) << parsed.error;
            EXPECT_EQ(describe(*parsed.options), describe(*first.options));
        }
    }
    // These spellings of the output form give the defaults, so they cannot stand in the groups
    // above, which must change something. The last row shows that a trailing "--" is accepted with
    // nothing after it.
    for (const auto& text : std::vector<std::vector<std::string>>{
             {"-o", "text"}, {"-o", "short"}, {"--output=text"}, {"-a", "--"}}) {
        SCOPED_TRACE(::testing::PrintToString(text));
        ReaderOptions expected;
        expected.all = text[0] == "-a";
        EXPECT_EQ(describe(*parse(text).options), describe(expected));
    }
}

TEST_F(ReaderOptionsTest, EachOptionSetsItsField) {
    // Several values are translated on the way: "all" leaves the line count empty, INFO..err
    // becomes 30..50, 08:00 takes its date from kNow, and "now" as an upper bound reaches to the
    // last millisecond of its second, 08:05:09.999.
    const auto parsed = parse({"-F", "/x", "-a", "-n", "all", "-p", "INFO..err", "-S", "08:00",
                               "-U", "now", "-g", "a b", "-i", "-o", "json-pretty", "--no-color"});
    ASSERT_TRUE(parsed.options) << parsed.error;
    EXPECT_EQ(describe(*parsed.options),
              "file=/x all=1 follow=0 lines=- reverse=0 level=30..50 since=20260105080000000 "
              "until=20260105080509999 grep=a b caseSensitive=0 output=3 noColor=1 help=0 "
              "version=0");
    // Zero is a count of its own and must not turn into the empty value that stands for no limit.
    EXPECT_EQ(parse({"-n", "0"}).options->lines, 0u);
    EXPECT_EQ(parse({"-o", "cat"}).options->output, OutputForm::Cat);
    EXPECT_TRUE(parse({"--version"}).options->version);
}

TEST_F(ReaderOptionsTest, AWrongCommandLineIsOneLineNamingTheOption) {
    // Parsing stops at the first mistake, so -xa complains of x and never reaches a. --f is
    // refused because two options begin with it, while --foll above fits one. After "--" even -f
    // is a plain argument. A value such as -1 is first taken by -n and then refused as a count.
    // The wording for the unclosed group is glibc's.
    const struct {
        std::vector<std::string> arguments;
        const char* error;  // the whole line
    } cases[] = {
        {{"--bogus"}, "unrecognized option '--bogus'"},
        {{"--bogus=1"}, "unrecognized option '--bogus'"},
        {{"-x"}, "invalid option -- 'x'"},
        {{"-ax"}, "invalid option -- 'x'"},
        {{"--all", "-xa"}, "invalid option -- 'x'"},
        {{"--file"}, "option '--file' requires an argument"},
        {{"-F"}, "option requires an argument -- 'F'"},
        {{"-an"}, "option requires an argument -- 'n'"},
        {{"--all=yes"}, "option '--all' doesn't allow an argument"},
        {{"--no-color=1"}, "option '--no-color' doesn't allow an argument"},
        {{"--f"}, "option '--f' is ambiguous; possibilities: '--file' '--follow'"},
        {{"trellis.log"}, "unexpected argument 'trellis.log' (a log to read is named with --file)"},
        {{"-a", "--", "-f"}, "unexpected argument '-f' (a log to read is named with --file)"},
        {{"--file="}, "--file needs a file name"},
        {{"--lines", "x"}, "--lines needs a number of records or all, not x"},
        {{"-n", "-1"}, "--lines needs a number of records or all, not -1"},
        {{"-n", "99999999999999999999"},
         "--lines needs a number of records or all, not 99999999999999999999"},
        {{"--level", "LOUD"},
         "--level needs a number, a level (TRACE, DEBUG, INFO, WARN, ERROR, FATAL, NONE, ALL, "
         "or syslog's emerg ... debug) or a range such as WARN..ERROR, not LOUD"},
        {{"-p", "WARN..LOUD"},
         "--level needs a number, a level (TRACE, DEBUG, INFO, WARN, ERROR, FATAL, NONE, ALL, "
         "or syslog's emerg ... debug) or a range such as WARN..ERROR, not WARN..LOUD"},
        {{"--since", "soon"},
         "--since needs a time such as 2026-01-05 08:05:09, 08:05, -5min or \"5 min ago\", not "
         "soon"},
        {{"-U", "2026-02-30"},
         "--until needs a time such as 2026-01-05 08:05:09, 08:05, -5min or \"5 min ago\", not "
         "2026-02-30"},
        {{"--output", "xml"}, "--output needs text, short, cat, json or json-pretty, not xml"},
        {{"--case-sensitive=maybe"}, "--case-sensitive needs yes or no, not maybe"},
        {{"-g", "a(b"}, "--grep needs a regular expression: a(b: Unmatched ( or \\("},
        {{"-r", "-f"}, "--reverse and --follow cannot be combined"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        const auto parsed = parse(c.arguments);
        EXPECT_FALSE(parsed.options);
        EXPECT_EQ(parsed.error, c.error);
        // Follows from the comparison above while the expected texts have no line feed; it catches
        // a row added later with a message of two lines.
        EXPECT_EQ(parsed.error.find('\n'), std::string::npos);
    }
}

TEST(ParseLevelTest, NumbersTheLogsNamesAndSyslogsInAnyCase) {
    // Syslog's names fold into the log's levels: emerg, alert and crit are all 60, notice is 30
    // like INFO. 2147483648 is one more than an int32_t holds and is refused rather than wrapped.
    // Names must match whole, so "warnings" is no level.
    const struct {
        const char* text;
        bool valid;
        int32_t level;
    } cases[] = {
        {"40", true, 40},         {"45", true, 45},      {"-5", true, -5},
        {"0", true, 0},           {"TRACE", true, 10},   {"debug", true, 20},
        {"Info", true, 30},       {"warn", true, 40},    {"ERROR", true, 50},
        {"fatal", true, 60},      {"NONE", true, 70},    {"all", true, kAll},
        {"emerg", true, 60},      {"ALERT", true, 60},   {"Crit", true, 60},
        {"err", true, 50},        {"WARNING", true, 40}, {"warning", true, 40},
        {"notice", true, 30},     {"", false, 0},        {"4 0", false, 0},
        {"2147483648", false, 0}, {"panic", false, 0},   {"warnings", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A value that no row expects, to show that a refused text leaves the caller's variable
        // alone.
        int32_t level = 12345;
        EXPECT_EQ(parseLevel(c.text, level), c.valid);
        EXPECT_EQ(level, c.valid ? c.level : 12345);
    }
}

TEST(ParseLevelTest, ARangeTakesBothEndsInEitherOrder) {
    // The ends are put in order, so error..warn gives 40..50 like WARN..ERROR. A single level sets
    // a minimum and no maximum. A missing end, a third dot or a third level refuses the whole
    // text; the numbers in those rows are not used.
    const struct {
        const char* text;
        bool valid;
        std::optional<int32_t> minimum;
        std::optional<int32_t> maximum;
    } cases[] = {
        {"WARN..ERROR", true, 40, 50},  {"error..warn", true, 40, 50},
        {"warning..err", true, 40, 50}, {"10..30", true, 10, 30},
        {"ALL..debug", true, kAll, 20}, {"-5..5", true, -5, 5},
        {"INFO..INFO", true, 30, 30},   {"WARN", true, 40, std::nullopt},
        {"WARN..", false, 0, 0},        {"..ERROR", false, 0, 0},
        {"WARN...ERROR", false, 0, 0},  {"WARN..ERROR..FATAL", false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Both start filled. A refusal has to leave 1 and 2 in place, while the valid single WARN
        // has to clear the 2, as a leftover maximum would drop the lines it asks for.
        std::optional<int32_t> minimum = 1;
        std::optional<int32_t> maximum = 2;
        EXPECT_EQ(parseLevelRange(c.text, minimum, maximum), c.valid);
        EXPECT_EQ(minimum, c.valid ? c.minimum : std::optional<int32_t>(1));
        EXPECT_EQ(maximum, c.valid ? c.maximum : std::optional<int32_t>(2));
    }
}

TEST_F(ReaderOptionsTest, TimesOfSinceAndUntil) {
    // An upper bound without a fraction reaches to the end of its second: 08:05:09 gives 509000
    // for since and 509999 for until. With a fraction both are the same millisecond, cut and not
    // rounded, so .250999 gives 250. A bare date as until covers only the first second of that
    // day. A number without a unit is seconds, m is minutes, and a year is 365.25 days, which is
    // why -1y lands six hours earlier in the day. A span needs a sign, "ago" or "left", so 10m
    // alone is refused.
    const struct {
        const char* text;
        int64_t since;  // 0: not a time
        int64_t until;
    } cases[] = {
        {"2026-01-05 08:05:09", 20260105080509000, 20260105080509999},
        {"2026-01-05T08:05:09", 20260105080509000, 20260105080509999},
        {"2026-01-05 08:05:09.250", 20260105080509250, 20260105080509250},
        {"2026-01-05 08:05:09.250999", 20260105080509250, 20260105080509250},
        {"2026-01-05 08:05:09.5", 20260105080509500, 20260105080509500},
        {"2026-1-5 8:05", 20260105080500000, 20260105080500999},
        {"2026-01-05", 20260105000000000, 20260105000000999},
        {"2026-02-29", 0, 0},
        {"2028-02-29", 20280229000000000, 20280229000000999},
        {"08:05", 20260105080500000, 20260105080500999},
        {"23:59:59", 20260105235959000, 20260105235959999},
        {"01/05/26 08:05:09", 20260105080509000, 20260105080509999},
        {"01/05/26 08:05:09:250", 20260105080509250, 20260105080509250},
        {"now", 20260105080509000, 20260105080509999},
        {"today", 20260105000000000, 20260105000000999},
        {"yesterday", 20260104000000000, 20260104000000999},
        {"tomorrow", 20260106000000000, 20260106000000999},
        {"@1767600309", 20260105080509000, 20260105080509999},
        {"@1767600309.25", 20260105080509250, 20260105080509250},
        {"-30s", 20260105080439000, 20260105080439999},
        {"-10m", 20260105075509000, 20260105075509999},
        {"-5min", 20260105080009000, 20260105080009999},
        {"5 min ago", 20260105080009000, 20260105080009999},
        {"5min ago", 20260105080009000, 20260105080009999},
        {"1h 30min ago", 20260105063509000, 20260105063509999},
        {"-1h30min", 20260105063509000, 20260105063509999},
        {"-1.5h", 20260105063509000, 20260105063509999},
        {"-2h", 20260105060509000, 20260105060509999},
        {"-2 hours", 20260105060509000, 20260105060509999},
        {"-5d", 20251231080509000, 20251231080509999},
        {"-1w", 20251229080509000, 20251229080509999},
        {"-10", 20260105080459000, 20260105080459999},
        {"-500ms", 20260105080508500, 20260105080508500},
        {"+2h", 20260105100509000, 20260105100509999},
        {"2h left", 20260105100509000, 20260105100509999},
        {"-1y", 20250105020509000, 20250105020509999},
        {"", 0, 0},
        {"soon", 0, 0},
        {"10m", 0, 0},
        {"-", 0, 0},
        {"- 5min", 0, 0},
        {"--5min", 0, 0},
        {"-5 lightyears", 0, 0},
        {"-5min 3", 0, 0},
        {"ago", 0, 0},
        {" ago", 0, 0},
        {"@", 0, 0},
        {"@5min", 0, 0},
        {"-99999999999999999999s", 0, 0},
        {"9999999999999999999 min ago", 0, 0},
        {"-1.5us", 20260105080508999, 20260105080508999},
        {"-0.000001s", 20260105080508999, 20260105080508999},
        {"2026-01-05 08:05:09 extra", 0, 0},
        {"2026-01-05X08:05", 0, 0},
        {"2026-13-05", 0, 0},
        {"2026-01-32", 0, 0},
        {"24:00", 0, 0},
        {"08:60", 0, 0},
        {"08:5", 0, 0},
        {"2026-01-05 08:05:09.", 0, 0},
        {"2026-01-05 08:05:09.1234567", 0, 0},
        {"01/05/26", 0, 0},
        {"01/05/26 08:05:09:25", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Starts at the value that marks a refusal in the table, so a refused text must not store
        // a time here.
        int64_t since = 0;
        int64_t until = 0;
        EXPECT_EQ(parseTimeBound(c.text, BoundKind::Since, kNow, since), c.since != 0);
        EXPECT_EQ(parseTimeBound(c.text, BoundKind::Until, kNow, until), c.until != 0);
        EXPECT_EQ(since, c.since);
        EXPECT_EQ(until, c.until);
    }
}

TEST_F(ReaderOptionsTest, FractionsOfLongUnitsStayInRange) {
    // Multiplying the fraction 999999 by a year of 31,557,600,000,000 microseconds gives about
    // 3.2e19, more than an int64_t can hold, so this span fails if it is computed that way.
    int64_t since = 0;
    // 1.999999 years of 365.25 days: 63,115,168.4424 seconds before now.
    EXPECT_TRUE(parseTimeBound("-1.999999y", BoundKind::Since, kNow, since));
    // Two full years of that length lead to 2024-01-05 20:05:09; the missing 31.5576 seconds are
    // added back, giving 20:05:40.5576, cut to 557 ms.
    EXPECT_EQ(since, 20240105200540557);
    // Before the year 0, and beyond the longest span.
    EXPECT_FALSE(parseTimeBound("-30000y", BoundKind::Since, kNow, since));
    EXPECT_FALSE(parseTimeBound("-40000y", BoundKind::Since, kNow, since));
    // Twenty digits do not fit an int64_t, so the number itself has to be refused before any
    // conversion.
    EXPECT_FALSE(parseTimeBound("@99999999999999999999", BoundKind::Since, kNow, since));
}

TEST_F(ReaderOptionsTest, AUtcTimeIsReadInLocalTime) {
    // The result is local wall time, which may fall on another date: 02:00 UTC on the 5th is 21:00
    // on the 4th in New York. Berlin is one hour ahead in January and two in July. The last two
    // rows name an instant without "UTC" and are still shown in the local zone.
    const struct {
        const char* zone;
        const char* text;
        int64_t since;
    } cases[] = {
        {"UTC", "2026-01-05 08:05:09 UTC", 20260105080509000},
        {"Europe/Berlin", "2026-01-05 08:05:09 UTC", 20260105090509000},
        {"Europe/Berlin", "2026-07-05 08:05 UTC", 20260705100500000},
        {"America/New_York", "2026-01-05 02:00:00.250 UTC", 20260104210000250},
        {"America/New_York", "2026-01-05 UTC", 20260104190000000},
        // Today in UTC is still the 5th when New York's day is too.
        {"America/New_York", "08:05 UTC", 20260105030500000},
        {"Europe/Berlin", "-5min", 20260105090009000},
        {"Europe/Berlin", "@1767600309", 20260105090509000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.text);
        // Has to come before the parse, which converts with the zone in force at that moment.
        useTimeZone(c.zone);
        int64_t since = 0;
        EXPECT_TRUE(parseTimeBound(c.text, BoundKind::Since, kNow, since));
        EXPECT_EQ(since, c.since);
    }
}

TEST(StampTimeTest, ALinesStampIsATimeOfTheSameScale) {
    // The stamp's year has two digits and stampTime() puts it in the 2000s; months count from 1,
    // so the result holds 2026 and 01.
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

TEST(StampClockTest, AStampInIso8601AndInMicrosecondsOfTheZone) {
    // The New York and Kolkata rows name the same second as the first, 1767600309, and differ only
    // in milliseconds. In the Berlin gap 02:30 is taken at the winter offset: 01:30 UTC, which the
    // clock shows as 03:30+02:00. Month 0, 30 February and hour 24 are refused.
    const struct {
        const char* zone;
        brio::RecordStamp stamp;  // year, month, day, hour, minute, second, millisecond
        const char* iso;          // null: no calendar time
        int64_t microseconds;
    } cases[] = {
        {"UTC", {26, 1, 5, 8, 5, 9, 250}, "2026-01-05T08:05:09.250+00:00", 1767600309250000},
        {"Europe/Berlin",
         {27, 1, 3, 9, 37, 19, 730},
         "2027-01-03T09:37:19.730+01:00",
         1798965439730000},
        {"Europe/Berlin",
         {26, 7, 5, 8, 5, 9, 0},
         "2026-07-05T08:05:09.000+02:00",
         1783231509000000},
        {"America/New_York",
         {26, 1, 5, 3, 5, 9, 1},
         "2026-01-05T03:05:09.001-05:00",
         1767600309001000},
        {"Asia/Kolkata",
         {26, 1, 5, 13, 35, 9, 999},
         "2026-01-05T13:35:09.999+05:30",
         1767600309999000},
        // 02:30 does not exist in Berlin on 29 March 2026: the clock names 03:30.
        {"Europe/Berlin",
         {26, 3, 29, 2, 30, 0, 0},
         "2026-03-29T03:30:00.000+02:00",
         1774747800000000},
        {"UTC", {0, 0, 0, 0, 0, 0, 0}, nullptr, 0},
        {"UTC", {26, 2, 30, 8, 5, 9, 0}, nullptr, 0},
        {"UTC", {26, 1, 5, 24, 0, 0, 0}, nullptr, 0},
    };
    for (const auto& c : cases) {
        // A null iso marks a refusal and must not be made into a string, hence the word in its
        // place.
        SCOPED_TRACE(std::string(c.zone) + " " + (c.iso != nullptr ? c.iso : "none"));
        useTimeZone(c.zone);
        // A clock for each row, so that nothing worked out in one zone can serve a stamp in
        // another.
        StampClock clock;
        // Neither this text nor -1 is a result in the table, so a refused stamp that wrote to
        // either output would show.
        std::string iso = "untouched";
        int64_t microseconds = -1;
        EXPECT_EQ(clock.place(c.stamp, iso, microseconds), c.iso != nullptr);
        EXPECT_EQ(iso, c.iso != nullptr ? c.iso : "untouched");
        EXPECT_EQ(microseconds, c.iso != nullptr ? c.microseconds : -1);
    }
    // These tests have no fixture to reset the zone, so it is put back by hand for whatever runs
    // next.
    useTimeZone("UTC");
}

TEST(StampClockTest, TheKeptSecondServesOnlyItsOwnStamps) {
    useTimeZone("UTC");
    StampClock clock;
    std::string iso;
    int64_t microseconds = 0;
    ASSERT_TRUE(clock.place({26, 1, 5, 8, 5, 9, 250}, iso, microseconds));
    // The same second with other milliseconds: the first call's 250 must not come back.
    ASSERT_TRUE(clock.place({26, 1, 5, 8, 5, 9, 999}, iso, microseconds));
    EXPECT_EQ(iso, "2026-01-05T08:05:09.999+00:00");
    EXPECT_EQ(microseconds, 1767600309999000);
    ASSERT_TRUE(clock.place({26, 1, 5, 8, 5, 10, 0}, iso, microseconds));
    EXPECT_EQ(iso, "2026-01-05T08:05:10.000+00:00");
    // Differs from the stamp before only in the month, so a clock that compared just the day and
    // the time would wrongly accept it.
    EXPECT_FALSE(clock.place({26, 13, 5, 8, 5, 10, 0}, iso, microseconds));
    // After the refusal the earlier second has to work again, now with 5 ms: 1767600310 seconds
    // and 5000 microseconds.
    ASSERT_TRUE(clock.place({26, 1, 5, 8, 5, 10, 5}, iso, microseconds));
    EXPECT_EQ(microseconds, 1767600310005000);
}

}  // namespace
}  // namespace trellis
