// How the peers quote a text for one line of output: the own log's escape
// of control characters, and \" for a double quote.
#include "util/quoted_text.h"

#include <gtest/gtest.h>

namespace trellis {
namespace {

TEST(QuotedTextTest, EscapesWhatWouldBreakTheLine) {
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {"", "\"\""},
        {"plain \xC3\xA9", "\"plain \xC3\xA9\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"\n\r\t", "\"\\n\\r\\t\""},
        {std::string("\0\x1f\x7f", 3), "\"\\x00\\x1F\\x7F\""},
        // A terminal's escape in either form, and the separators of lines.
        {"\x1b[2J \xC2\x9B"
         "2J",
         "\"\\x1B[2J \\u009B2J\""},
        {"a\xE2\x80\xA8"
         "b\xE2\x80\xA9",
         "\"a\\u2028b\\u2029\""},
        {"not \xFF UTF-8", "\"not \xEF\xBF\xBD UTF-8\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(quoted(c.text), c.expected);
    }
}

}  // namespace
}  // namespace trellis
