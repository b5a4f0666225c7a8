// How the peers quote a text for one line of output.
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
        {std::string("\0\x1f\x7f", 3), "\"\\x00\\x1f\\x7f\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(quoted(c.text), c.expected);
    }
}

}  // namespace
}  // namespace trellis
