// The kestrel tool's output forms: texts from the bus shown without driving
// a terminal, the time stamps in a given zone, and the JSON writer's escapes.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include "kestrel/tool/json_text.h"
#include "kestrel/tool/output_text.h"

namespace kestrel {
namespace {

TEST(ToolOutputTest, ShownTextLeavesPlainWordsAndQuotesAnythingElse) {
    // Literals are split after a hex escape when the next character is a hex digit, since the
    // escape would otherwise take it in.
    const struct {
        std::string text;
        const char* shown;
    } cases[] = {
        {"vtsc.demo.pen", "vtsc.demo.pen"},
        {"vtsc.d\xC3\xA9mo", "vtsc.d\xC3\xA9mo"},  // UTF-8 letters stay
        {"", "\"\""},
        {"a b", "\"a b\""},
        {"a\"b", "\"a\\\"b\""},
        {"a\\b", "\"a\\\\b\""},
        {"\x1B[2J", "\"\\x1B[2J\""},
        {"\x9B"
         "2J",
         "\"\xEF\xBF\xBD"
         "2J\""},  // 8-bit CSI: not UTF-8
        {"\xC2\x9B"
         "31m",
         "\"\\u009B31m\""},  // U+009B
        {"a\xE2\x80\xA8"
         "b",
         "\"a\\u2028b\""},  // line separator
        {"x\x7F", "\"x\\x7F\""},
        {std::string("a\0b", 3), "\"a\\x00b\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(shownText(c.text), c.shown);
    }
    // Unlike in shownText, a space alone does not call for quotes.
    EXPECT_EQ(shownLine("/opt/My App/bin/app"), "/opt/My App/bin/app");
    EXPECT_EQ(shownLine("/opt/\x1B]0;x\x07"), "\"/opt/\\x1B]0;x\\x07\"");
    // Counts characters, not bytes: the replacement character is three bytes but one column, so 1
    // + 2 = 3.
    EXPECT_EQ(displayWidth("\xEF\xBF\xBD"
                           "ab"),
              3u);
}

TEST(ToolOutputTest, TimeStampsAreIso8601LocalTimeWithMicrosecondsAndOffset) {
    const char* before = getenv("TZ");
    // A copy, because setenv may invalidate the pointer from getenv.
    const std::string saved = before != nullptr ? before : "";
    // POSIX zone strings count west as positive, so CET-1 is +01:00 and EST5 is -05:00. The time
    // -1 must round down to the second before 1970, with 999999 microseconds.
    const struct {
        const char* zone;
        int64_t usec;
        const char* iso;
    } cases[] = {
        {"UTC0", 1'798'969'039'730'123, "2027-01-03T09:37:19.730123+00:00"},
        {"CET-1", 1'798'969'039'730'123, "2027-01-03T10:37:19.730123+01:00"},
        {"IST-5:30", 1'798'969'039'000'001, "2027-01-03T15:07:19.000001+05:30"},
        {"EST5", 1'798'969'039'000'000, "2027-01-03T04:37:19.000000-05:00"},
        {"UTC0", -1, "1969-12-31T23:59:59.999999+00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.iso);
        setenv("TZ", c.zone, 1);
        tzset();
        EXPECT_EQ(isoTime(c.usec), c.iso);
    }
    // An empty TZ is not the same as none, so a variable that was unset is removed again.
    if (before != nullptr) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();

    const Moment start{0, 5'000'000};
    EXPECT_EQ(relativeTime({0, 6'250'000}, start), "+1.250000");
    EXPECT_EQ(relativeTime({0, 5'000'000}, start), "+0.000000");
    // 65.000001 s less 5 s: the seconds run on past 59 without turning into minutes.
    EXPECT_EQ(timeStamp(TimeFormat::Relative, {0, 65'000'001}, start), "+60.000001");
    EXPECT_EQ(timeStamp(TimeFormat::None, {0, 6'250'000}, start), "");
}

TEST(ToolOutputTest, JsonTextIsValidUtf8ThatDrivesNoTerminal) {
    // Each byte of FF FE gets a replacement character of its own, so two come out.
    const struct {
        std::string text;
        const char* json;
    } cases[] = {
        {"plain", "\"plain\""},
        {"d\xC3\xA9j\xC3\xA0", "\"d\xC3\xA9j\xC3\xA0\""},
        {"q\"b\\", "\"q\\\"b\\\\\""},
        {"\x1B[2J\n\t", "\"\\u001B[2J\\n\\t\""},
        {"\x7F", "\"\\u007f\""},
        {"\xC2\x9B"
         "31m",
         "\"\\u009b31m\""},
        {"\x9B"
         "2J",
         "\"\xEF\xBF\xBD"
         "2J\""},
        {"\xFF\xFE", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"a\xE2\x80\xA8"
         "b\xE2\x80\xA9",
         "\"a\\u2028b\\u2029\""},
        {std::string("a\0b", 3), "\"a\\u0000b\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        JsonText json;
        json.value(c.text);
        EXPECT_EQ(json.text(), c.json);
    }
    // An empty optional is written as null, not left out.
    EXPECT_EQ(jsonObject([](JsonText& json) {
                  json.field("a", "x")
                      .field("n", int64_t{-3})
                      .field("b", false)
                      .field("none", std::optional<std::string>())
                      .key("list")
                      .values({"p", "q"});
              }),
              "{\"a\":\"x\",\"n\":-3,\"b\":false,\"none\":null,\"list\":[\"p\",\"q\"]}");
}

}  // namespace
}  // namespace kestrel
