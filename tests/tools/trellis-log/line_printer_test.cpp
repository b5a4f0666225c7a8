// What trellis-log prints of each line: the filters (level, times, text; a
// line that is no record line kept by all but --grep), the text form with
// its escapes, and the JSON form with the fields named and decoded.
#include "tools/trellis-log/line_printer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/trellis-log/record_output.h"
#include "util/control_escape.h"
#include "util/utf8_codec.h"

namespace trellis::logreader {
namespace {

constexpr char16_t kTrace[] =
    u"01/05/26 08:05:09:250 | [TRACE] |  | Trellis |  |  |  | Trellis | 912 | started";
constexpr char16_t kWarn[] =
    u"01/05/26 08:05:10:000 | [WARN] |  | Trellis |  |  |  | Trellis | 912 | slow";
constexpr char16_t kUnnamed[] =
    u"01/05/26 08:05:11:000 | [ALL] |  | Trellis |  |  |  | Trellis | 912 | odd level";
constexpr char16_t kError[] =
    u"01/05/26 08:06:00:000 | [ERROR] |  | Trellis |  |  |  | Trellis | 913 | failed";
constexpr char16_t kNotARecord[] = u"<continued text of a record>";

// What a printer with `options` prints of `lines`.
std::string printed(const ReaderOptions& options, const std::vector<std::u16string>& lines) {
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    {
        LinePrinter printer(options, fds[1]);
        for (const std::u16string& line : lines) printer.print(line);
        EXPECT_TRUE(printer.flush());
    }
    ::close(fds[1]);
    std::string out;
    char buffer[4096];
    for (ssize_t count; (count = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
        out.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fds[0]);
    return out;
}

std::string textOf(const std::vector<std::u16string>& lines) {
    std::string out;
    for (const std::u16string& line : lines) out += utf8::fromUtf16(line.c_str()) + "\n";
    return out;
}

TEST(LinePrinterTest, FiltersByLevelTimeAndText) {
    const std::vector<std::u16string> all = {kTrace, kWarn, kUnnamed, kNotARecord, kError};
    const auto withLevel = [](int32_t level) {
        ReaderOptions options;
        options.minimumLevel = level;
        return options;
    };
    ReaderOptions since;
    since.since = 20260105080510000;
    ReaderOptions until;
    until.until = 20260105080510000;
    ReaderOptions window;
    window.since = 20260105080510001;
    window.until = 20260105080559999;
    ReaderOptions grep;
    grep.grep = "fail";
    ReaderOptions grepTextOnly;
    grepTextOnly.grep = "continued";
    ReaderOptions grepAndLevel = withLevel(40);
    grepAndLevel.grep = "Trellis |";

    const struct {
        const char* name;
        ReaderOptions options;
        std::vector<std::u16string> kept;
    } cases[] = {
        {"no filter", ReaderOptions{}, all},
        {"TRACE keeps ALL", withLevel(10), all},
        {"above TRACE drops ALL", withLevel(11), {kWarn, kNotARecord, kError}},
        {"WARN", withLevel(40), {kWarn, kNotARecord, kError}},
        {"45", withLevel(45), {kNotARecord, kError}},
        {"NONE", withLevel(70), {kNotARecord}},
        {"since, inclusive", since, {kWarn, kUnnamed, kNotARecord, kError}},
        {"until, inclusive", until, {kTrace, kWarn, kNotARecord}},
        {"window", window, {kUnnamed, kNotARecord}},
        {"grep", grep, {kError}},
        {"grep keeps a matching non-record line", grepTextOnly, {kNotARecord}},
        {"grep and level", grepAndLevel, {kWarn, kError}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(printed(c.options, all), textOf(c.kept));
    }
}

TEST(LinePrinterTest, TextKeepsTheEscapesAndShowsRawControlsAsEscapes) {
    std::string out;
    appendTextLine(u"a\\nb \\x1B[31m", out);
    EXPECT_EQ(out, "a\\nb \\x1B[31m\n") << "the escapes stand as written";
    out.clear();
    appendTextLine(u"older \x1B[31mred\x1B[0m\ttab\x85 \\ \u00e9", out);
    EXPECT_EQ(out, "older \\x1B[31mred\\x1B[0m\\ttab\\u0085 \\ \xC3\xA9\n");
    out.clear();
    appendTextLine(std::u16string(1, static_cast<char16_t>(0xD800)), out);
    EXPECT_EQ(out, "\xEF\xBF\xBD\n");
}

TEST(LinePrinterTest, JsonNamesTheFieldsAndDecodesTheirEscapes) {
    ReaderOptions options;
    options.output = OutputForm::Json;
    const std::u16string forged = u"vtsc.app\r\n01/05/26 08:05:09:250 | [ERROR] | forged";
    const std::u16string line =
        u"01/05/26 08:05:09:250 | [WARN] | c1 | Trellis | c\\\\3 | \"c4\" | " +
        controlEscaped(u"tab\there") + u" | Trellis | 912 | refused " + controlEscaped(forged) +
        u" \u00e9\\u2028";
    EXPECT_EQ(printed(options, {line}),
              "{\"time\":\"01/05/26 08:05:09:250\",\"level\":\"WARN\",\"context1\":\"c1\","
              "\"context2\":\"Trellis\",\"context3\":\"c\\\\3\",\"context4\":\"\\\"c4\\\"\","
              "\"detail1\":\"tab\\there\",\"detail2\":\"Trellis\",\"thread\":\"912\","
              "\"message\":\"refused vtsc.app\\r\\n01/05/26 08:05:09:250 | [ERROR] | forged "
              "\xC3\xA9\\u2028\"}\n");
}

TEST(LinePrinterTest, JsonOfALineThatIsNoRecordOrHoldsNoWellFormedEscape) {
    ReaderOptions options;
    options.output = OutputForm::Json;
    EXPECT_EQ(printed(options, {u"plain \"text\" \x1B\x7F\x9B"}),
              "{\"message\":\"plain \\\"text\\\" \\u001b\\u007f\\u009b\"}\n");
    // An older line with a lone backslash: the field stands as it was.
    EXPECT_EQ(
        printed(options, {u"01/05/26 08:05:09:250 | [INFO] | C:\\x |  |  |  |  |  | 1 | a\\qb"}),
        "{\"time\":\"01/05/26 08:05:09:250\",\"level\":\"INFO\",\"context1\":\"C:\\\\x\","
        "\"context2\":\"\",\"context3\":\"\",\"context4\":\"\",\"detail1\":\"\",\"detail2\":\"\","
        "\"thread\":\"1\",\"message\":\"a\\\\qb\"}\n");
}

TEST(LinePrinterTest, ALostOutputIsReported) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    std::signal(SIGPIPE, SIG_IGN);
    LinePrinter printer(ReaderOptions{}, fds[1]);
    printer.print(kTrace);
    EXPECT_FALSE(printer.flush());
    ::close(fds[1]);
    std::signal(SIGPIPE, SIG_DFL);
}

}  // namespace
}  // namespace trellis::logreader
