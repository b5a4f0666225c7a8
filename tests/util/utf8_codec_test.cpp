// The codec's text conversions where they differ from StringUtils (whose
// tests cover the characters themselves): null texts, where a text ends, and
// the well-formedness test that the messaging library puts before the bus.
#include "util/utf8_codec.h"

#include <gtest/gtest.h>

#include <string>

namespace trellis::utf8 {
namespace {

TEST(Utf8CodecTest, TextsEndAtTheirNulAndNullIsEmpty) {
    const std::u16string wide(u"ab\0c\xD800", 5);
    EXPECT_EQ(fromUtf16(wide.c_str()), "ab");
    EXPECT_EQ(fromUtf16(nullptr), "");
    EXPECT_EQ(fromUtf16(u"\U0001F600\xDC00"), "\xF0\x9F\x98\x80\xEF\xBF\xBD");
    EXPECT_EQ(toUtf16("x\xC3"), u"x\xFFFD");
    EXPECT_EQ(toUtf16(std::string("ab\0c", 4).c_str()), u"ab");
    EXPECT_EQ(toUtf16(nullptr), u"");
}

TEST(Utf8CodecTest, UnitsKeepEveryUnitNulIncluded) {
    EXPECT_EQ(fromUtf16Units(std::u16string(u"ab\0c\xD800", 5)), std::string("ab\0c\xEF\xBF\xBD", 7));
    EXPECT_EQ(fromUtf16Units(u""), "");
}

TEST(Utf8CodecTest, IsWellFormed) {
    struct {
        const char* name;
        std::string text;
        bool wellFormed;
    } cases[] = {
        {"empty", "", true},
        {"ASCII", "vtsc.app", true},
        {"multi-byte characters", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},
        {"replacement character itself", "\xEF\xBF\xBD", true},
        {"embedded NUL", std::string("a\0b", 3), false},
        {"lone continuation byte", "a\x80", false},
        {"truncated sequence", "\xE2\x82", false},
        {"overlong form", "\xC0\xAF", false},
        {"encoded surrogate", "\xED\xA0\x80", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isWellFormed(c.text), c.wellFormed);
    }
}

}  // namespace
}  // namespace trellis::utf8
