// What trellis-log prints of each line: the filters (levels and ranges,
// times, regular expressions; a line that is no record line kept by all but
// --grep), and the forms: text and cat as the file holds the line, JSON with
// the fields named and the time also in ISO 8601 and in microseconds, a cut
// line's mark, and colour for WARN and above when asked. The fixture lines
// are written as the own log writes them: backslashes and tabs as they came,
// only what could forge a line or drive a terminal escaped.
#include "tools/trellis-log/line_printer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "tools/trellis-log/record_output.h"
#include "util/utf8_codec.h"

namespace trellis {
namespace {

// Ten fields split by " | ": stamp, level, four contexts, two details, thread and message. The
// stamp is month/day/year with the milliseconds after the last colon, so this one is 5 January
// 2026, 08:05:09.250.
constexpr char16_t kTrace[] =
    u"01/05/26 08:05:09:250 | [TRACE] |  | Trellis |  |  |  | Trellis | 912 | started";
// Its stamp falls on a whole second so that the since and until rows can name exactly this instant
// and show both bounds to be inclusive.
constexpr char16_t kWarn[] =
    u"01/05/26 08:05:10:000 | [WARN] |  | Trellis |  |  |  | Trellis | 912 | slow C:\\dir";
// The filter ranks this level with TRACE: a minimum of 10 keeps the line and a minimum of 11 drops
// it.
constexpr char16_t kUnnamed[] =
    u"01/05/26 08:05:11:000 | [ALL] |  | Trellis |  |  |  | Trellis | 912 | odd level";
// The message differs from the start of kFatal's in the case of one letter, and the grep rows on
// case rely on that.
constexpr char16_t kError[] =
    u"01/05/26 08:06:00:000 | [ERROR] |  | Trellis |  |  |  | Trellis | 913 | failed";
constexpr char16_t kFatal[] =
    u"01/05/26 08:07:00:000 | [FATAL] |  | Trellis |  |  |  | Trellis | 913 | Failed hard";
constexpr char16_t kNotARecord[] = u"<continued text of a record>";

class LinePrinterTest : public ::testing::Test {
protected:
    // The ISO and microsecond times depend on the process's zone, and the Berlin test leaves it
    // changed, so UTC is set again before each test. tzset() makes the C library take up the new
    // TZ.
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
};

// What a printer with `options` prints of `lines`.
std::string printed(const ReaderOptions& options, const std::vector<std::u16string>& lines,
                    bool colour = false) {
    // The pipe is read only after the printer is done, so the whole output has to fit the pipe's
    // buffer; a larger one would block the write forever.
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    {
        LinePrinter printer(options, fds[1], colour);
        for (const std::u16string& line : lines) printer.print(LogLine{line, 0});
        EXPECT_TRUE(printer.flush());
    }
    ::close(fds[1]);
    std::string out;
    char buffer[4096];
    // The loop ends when read() returns 0 at the end of the pipe. That needs the write end closed
    // first; otherwise it would wait forever.
    for (ssize_t count; (count = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
        out.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fds[0]);
    return out;
}

// The expected text form of lines without control characters; nothing is escaped here, so a line
// with a raw ESC would not compare equal.
std::string textOf(const std::vector<std::u16string>& lines) {
    std::string out;
    for (const std::u16string& line : lines) out += trellis::fromUtf16(line.c_str()) + "\n";
    return out;
}

ReaderOptions withForm(OutputForm form) {
    ReaderOptions options;
    options.output = form;
    return options;
}

TEST_F(LinePrinterTest, FiltersByLevelTimeAndExpression) {
    const std::vector<std::u16string> all = {kTrace, kWarn, kUnnamed, kNotARecord, kError, kFatal};
    const auto levels = [](std::optional<int32_t> minimum, std::optional<int32_t> maximum) {
        ReaderOptions options;
        options.minimumLevel = minimum;
        options.maximumLevel = maximum;
        return options;
    };
    // Bounds are decimal digits from year down to millisecond: 20260105080510000 is 2026-01-05
    // 08:05:10.000, kWarn's stamp.
    const auto times = [](std::optional<int64_t> since, std::optional<int64_t> until) {
        ReaderOptions options;
        options.since = since;
        options.until = until;
        return options;
    };
    const auto grep = [](const char* expression, bool caseSensitive = true) {
        ReaderOptions options;
        options.grep = expression;
        options.caseSensitive = caseSensitive;
        return options;
    };
    // The expression matches the five record lines but not kNotARecord, and the minimum of 40 then
    // drops kTrace and kUnnamed. A line has to pass both filters, which leaves three.
    ReaderOptions grepAndLevel = grep("Trellis \\|");
    grepAndLevel.minimumLevel = 40;

    // The kept lines stand in the order of `all`, since the output is compared as a whole. The
    // window runs from 08:05:10.001 to 08:05:59.999, so it misses kWarn by one millisecond before
    // and kError by one after, and holds kUnnamed at 08:05:11.
    const struct {
        const char* name;
        ReaderOptions options;
        std::vector<std::u16string> kept;
    } cases[] = {
        {"no filter", ReaderOptions{}, all},
        {"TRACE keeps ALL", levels(10, {}), all},
        {"above TRACE drops ALL", levels(11, {}), {kWarn, kNotARecord, kError, kFatal}},
        {"WARN", levels(40, {}), {kWarn, kNotARecord, kError, kFatal}},
        {"45", levels(45, {}), {kNotARecord, kError, kFatal}},
        {"NONE", levels(70, {}), {kNotARecord}},
        {"WARN..ERROR", levels(40, 50), {kWarn, kNotARecord, kError}},
        {"ALL..TRACE",
         levels(std::numeric_limits<int32_t>::min(), 10),
         {kTrace, kUnnamed, kNotARecord}},
        {"INFO..INFO", levels(30, 30), {kNotARecord}},
        {"since, inclusive",
         times(20260105080510000, {}),
         {kWarn, kUnnamed, kNotARecord, kError, kFatal}},
        {"until, inclusive", times({}, 20260105080510000), {kTrace, kWarn, kNotARecord}},
        {"window", times(20260105080510001, 20260105080559999), {kUnnamed, kNotARecord}},
        {"plain text", grep("fail"), {kError}},
        {"an alternative", grep("slow|fail"), {kWarn, kError}},
        {"anchored at the end", grep("ed$"), {kTrace, kError}},
        {"anchored at the start", grep("^01/05/26 08:0[67]"), {kError, kFatal}},
        {"a class and a count", grep("9[0-9]{2} \\| [A-Z]"), {kFatal}},
        {"a backslash as the file holds it", grep("C:\\\\dir"), {kWarn}},
        {"case ignored", grep("FAILED", false), {kError, kFatal}},
        {"case counted", grep("Failed"), {kFatal}},
        {"a matching non-record line", grep("continued"), {kNotARecord}},
        {"grep and level", grepAndLevel, {kWarn, kError, kFatal}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(printed(c.options, all), textOf(c.kept));
    }
}

TEST_F(LinePrinterTest, KeepsAsksTheFilterAndPrintsNothing) {
    ReaderOptions options;
    // The minimum is inclusive: ERROR is 50 and stays, WARN is 40 and goes.
    options.minimumLevel = 50;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    LinePrinter printer(options, fds[1]);
    EXPECT_FALSE(printer.keeps(LogLine{kWarn, 0}));
    EXPECT_TRUE(printer.keeps(LogLine{kError, 0}));
    EXPECT_TRUE(printer.keeps(LogLine{kNotARecord, 0}));
    EXPECT_TRUE(printer.flush());
    ::close(fds[1]);
    char byte = 0;
    // With the write end closed and nothing written, read() returns 0 at once; a single printed
    // byte would make it 1.
    EXPECT_EQ(::read(fds[0], &byte, 1), 0);
    ::close(fds[0]);
}

TEST_F(LinePrinterTest, TextAndCatAreWhatTheFileHoldsWithRawControlsShownAsEscapes) {
    const std::u16string record =
        u"01/05/26 08:05:09:250 | [WARN] | c\\1 |  |  |  |  |  | 912 | "
        u"C:\\dir\\file\tindented \\n escaped \\x1B[31m and <p>\\\\</p> \u00e9";
    // Raw controls come out as escapes while backslashes and tabs pass unchanged, so a raw ESC and
    // an \x1B already spelled out in the file print alike. The unpaired surrogate becomes U+FFFD,
    // and the NUL row gives its length because a plain literal would end at the NUL.
    const struct {
        const char* name;
        OutputForm form;
        std::u16string line;
        std::string expected;
    } cases[] = {
        {"text: backslashes, tabs and escapes as written", OutputForm::Text, record,
         "01/05/26 08:05:09:250 | [WARN] | c\\1 |  |  |  |  |  | 912 | "
         "C:\\dir\\file\tindented \\n escaped \\x1B[31m and <p>\\\\</p> \xC3\xA9\n"},
        {"cat: the message alone", OutputForm::Cat, record,
         "C:\\dir\\file\tindented \\n escaped \\x1B[31m and <p>\\\\</p> \xC3\xA9\n"},
        {"text: raw controls of an older writer", OutputForm::Text,
         u"older \x1B[31mred\x1B[0m\r\nforged\x85\x7F\u2028 \\ \t end",
         "older \\x1B[31mred\\x1B[0m\\r\\nforged\\u0085\\x7F\\u2028 \\ \t end\n"},
        {"cat: a line that is no record line as a whole", OutputForm::Cat, kNotARecord,
         "<continued text of a record>\n"},
        {"text: an unpaired surrogate", OutputForm::Text, std::u16string(1, char16_t{0xD800}),
         "\xEF\xBF\xBD\n"},
        {"text: a NUL", OutputForm::Text, std::u16string(u"a\0b", 3), "a\\x00b\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(printed(withForm(c.form), {c.line}), c.expected);
    }
}

TEST_F(LinePrinterTest, JsonNamesTheFieldsAsTheFileHoldsThemAndPlacesTheTime) {
    // The message itself contains " | " and a whole second stamp. Only the first nine separators
    // split fields, so all of that has to stay in the message.
    const std::u16string line =
        u"01/05/26 08:05:09:250 | [WARN] | c1 | Trellis | C:\\dir | \"c4\" | tab\there | "
        u"Trellis | 912 | refused vtsc.app\\r\\n01/05/26 08:05:09:250 | [ERROR] | forged "
        u"\u00e9\\u2028 {\"a\":\"b\\\"c\"}";
    // The members without braces, shared by both JSON forms. Numbers are strings too: time_usec is
    // 1767600309 seconds and 250 ms, in microseconds. A backslash in the file is doubled, a raw
    // tab becomes \t, and the accented letter stays UTF-8.
    const std::string members =
        "\"time\":\"01/05/26 08:05:09:250\",\"time_iso\":\"2026-01-05T08:05:09.250+00:00\","
        "\"time_usec\":\"1767600309250000\",\"level\":\"WARN\",\"context1\":\"c1\","
        "\"context2\":\"Trellis\",\"context3\":\"C:\\\\dir\",\"context4\":\"\\\"c4\\\"\","
        "\"detail1\":\"tab\\there\",\"detail2\":\"Trellis\",\"thread\":\"912\","
        "\"message\":\"refused vtsc.app\\\\r\\\\n01/05/26 08:05:09:250 | [ERROR] | forged "
        "\xC3\xA9\\\\u2028 {\\\"a\\\":\\\"b\\\\\\\"c\\\"}\"";
    EXPECT_EQ(printed(withForm(OutputForm::Json), {line}), "{" + members + "}\n");

    std::string pretty = "{\n\t" + members + "\n}\n";
    // Derives the pretty form from the compact one. Each replacement is five characters long, so
    // the step of 5 moves past it. The quotes inside the message follow a backslash, so neither
    // pattern matches there.
    for (std::size_t at = 0; (at = pretty.find("\",\"", at)) != std::string::npos; at += 5) {
        pretty.replace(at, 3, "\",\n\t\"");
    }
    for (std::size_t at = 0; (at = pretty.find("\":\"", at)) != std::string::npos; at += 5) {
        pretty.replace(at, 3, "\" : \"");
    }
    EXPECT_EQ(printed(withForm(OutputForm::JsonPretty), {line}), pretty);
}

TEST_F(LinePrinterTest, JsonOfLinesThatAreNoRecordsOrNameNoCalendarTime) {
    const ReaderOptions json = withForm(OutputForm::Json);
    // A line that is no record gives the message member alone. JSON itself does not demand escapes
    // for U+007F and U+009B, but they are expected here.
    EXPECT_EQ(printed(json, {u"plain \"text\" \x1B\x7F\x9B\t\\"}),
              "{\"message\":\"plain \\\"text\\\" \\u001b\\u007f\\u009b\\t\\\\\"}\n");
    // A stamp of the shape a line has, but no day of the calendar.
    EXPECT_EQ(printed(json, {u"02/30/26 08:05:09:250 | [INFO] |  |  |  |  |  |  | 1 | m"}),
              "{\"time\":\"02/30/26 08:05:09:250\",\"level\":\"INFO\",\"context1\":\"\","
              "\"context2\":\"\",\"context3\":\"\",\"context4\":\"\",\"detail1\":\"\","
              "\"detail2\":\"\",\"thread\":\"1\",\"message\":\"m\"}\n");
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
    // One printer handles both lines, so the offset has to follow each stamp: +02:00 in July,
    // +01:00 in January.
    const std::string berlin =
        printed(json, {u"07/05/26 08:05:09:000 | [INFO] |  |  |  |  |  |  | 1 | summer",
                       u"01/03/27 09:37:19:730 | [INFO] |  |  |  |  |  |  | 1 | winter"});
    EXPECT_NE(berlin.find("\"time_iso\":\"2026-07-05T08:05:09.000+02:00\","
                          "\"time_usec\":\"1783231509000000\""),
              std::string::npos)
        << berlin;
    EXPECT_NE(berlin.find("\"time\":\"01/03/27 09:37:19:730\","
                          "\"time_iso\":\"2027-01-03T09:37:19.730+01:00\","
                          "\"time_usec\":\"1798965439730000\""),
              std::string::npos)
        << berlin;
}

TEST_F(LinePrinterTest, ALineCutForItsLengthIsMarkedAndIsNoRecord) {
    // Has the full shape of an ERROR record, so that only the cut can be the reason it is not
    // treated as one.
    const std::u16string head =
        u"01/05/26 08:05:09:250 | [ERROR] |  |  |  |  |  |  | 1 | " + std::u16string(40, u'x');
    // The count is in bytes: 1000000 cut UTF-16 units are 2000000 bytes. Cat shows the whole head,
    // as there is no message to pick out.
    const struct {
        OutputForm form;
        std::string expected;
    } cases[] = {
        {OutputForm::Text,
         trellis::fromUtf16(head.c_str()) + " [trellis-log: line cut, 2000000 more bytes]\n"},
        {OutputForm::Cat,
         trellis::fromUtf16(head.c_str()) + " [trellis-log: line cut, 2000000 more bytes]\n"},
        {OutputForm::Json,
         "{\"message\":\"" + trellis::fromUtf16(head.c_str()) + "\",\"cut_bytes\":\"2000000\"}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.form));
        ReaderOptions options = withForm(c.form);
        options.minimumLevel = 60;  // cannot judge it: no record
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        {
            // Colour is on, yet no colour sequence is expected: a cut line has no level to choose
            // one by.
            LinePrinter printer(options, fds[1], true);
            EXPECT_TRUE(printer.print(LogLine{head, 1000000}));
            EXPECT_TRUE(printer.flush());
        }
        ::close(fds[1]);
        std::string out(4096, '\0');
        out.resize(static_cast<std::size_t>(::read(fds[0], out.data(), out.size())));
        ::close(fds[0]);
        EXPECT_EQ(out, c.expected);
    }
}

TEST_F(LinePrinterTest, ColourMarksWarnAndAboveInTextAndCatOnly) {
    const std::vector<std::u16string> lines = {kTrace,      kWarn,  kUnnamed,
                                               kNotARecord, kError, kFatal};
    // WARN is bold yellow (1;33), ERROR and FATAL bold red (1;31). The reset comes before the
    // newline, so no colour runs into the next line.
    EXPECT_EQ(printed(withForm(OutputForm::Text), lines, true),
              trellis::fromUtf16(kTrace) + "\n\x1B[1;33m" + trellis::fromUtf16(kWarn) +
                  "\x1B[0m\n" + trellis::fromUtf16(kUnnamed) + "\n" +
                  trellis::fromUtf16(kNotARecord) + "\n\x1B[1;31m" + trellis::fromUtf16(kError) +
                  "\x1B[0m\n\x1B[1;31m" + trellis::fromUtf16(kFatal) + "\x1B[0m\n");
    EXPECT_EQ(printed(withForm(OutputForm::Cat), {kTrace, kWarn}, true),
              "started\n\x1B[1;33mslow C:\\dir\x1B[0m\n");
    EXPECT_EQ(printed(withForm(OutputForm::Json), {kError}, true).find('\x1B'), std::string::npos);
    EXPECT_EQ(printed(withForm(OutputForm::Text), lines, false), textOf(lines));
}

TEST_F(LinePrinterTest, ALostOutputIsReported) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    // Writing to a pipe without a reader raises SIGPIPE, which would end the test process;
    // ignored, the write fails with an error instead.
    std::signal(SIGPIPE, SIG_IGN);
    LinePrinter printer(ReaderOptions{}, fds[1]);
    // The result of print() is left unchecked; flush() is the call that has to report the loss.
    printer.print(LogLine{kTrace, 0});
    EXPECT_FALSE(printer.flush());
    ::close(fds[1]);
    // Signal handling belongs to the whole process, so the default is put back for later tests.
    std::signal(SIGPIPE, SIG_DFL);
}

}  // namespace
}  // namespace trellis
