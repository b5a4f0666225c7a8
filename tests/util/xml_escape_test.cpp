// The one XML escaper: its output always loads as XML and reads back as the
// text, except the controls XML cannot hold, which become U+FFFD.
#include "util/xml_escape.h"

#include <gtest/gtest.h>

#include "xml/xml_parser.h"

namespace trellis {
namespace {

struct EscapeCase {
    const char* text;
    XmlWhiteSpace whiteSpace;
    const char* escaped;
};

const EscapeCase kCases[] = {
    {"", XmlWhiteSpace::Keep, ""},
    {"a&b<c>d\"e'f \xC3\xA9", XmlWhiteSpace::Keep, "a&amp;b&lt;c&gt;d&quot;e&apos;f \xC3\xA9"},
    {"&amp;", XmlWhiteSpace::Keep, "&amp;amp;"},
    {"a\tb\nc\rd e", XmlWhiteSpace::Keep, "a\tb\nc\rd e"},
    {"a\tb\nc\rd e", XmlWhiteSpace::AsReferences, "a&#9;b&#10;c&#13;d&#32;e"},
    {"\x01x\x1F\x7F", XmlWhiteSpace::Keep, "\xEF\xBF\xBDx\xEF\xBF\xBD\x7F"},
    {"\xC2\x85\xE2\x80\xA8", XmlWhiteSpace::Keep, "\xC2\x85\xE2\x80\xA8"},
};

TEST(XmlEscapeTest, EscapesMarkupAndReplacesWhatXmlCannotHold) {
    for (const EscapeCase& c : kCases) {
        SCOPED_TRACE(c.escaped);
        EXPECT_EQ(xmlEscaped(std::string(c.text), c.whiteSpace), c.escaped);
    }
}

TEST(XmlEscapeTest, Utf16TextsFollowTheSameRules) {
    EXPECT_EQ(xmlEscaped(std::u16string(u"<\u00E9\u0001\u2028 >"), XmlWhiteSpace::AsReferences),
              u"&lt;\u00E9\uFFFD\u2028&#32;&gt;");
    EXPECT_EQ(xmlEscaped(std::u16string(u"\xD83D\xDE00\t")), u"\xD83D\xDE00\t");
}

// Every unit below 0x80 in content and in an attribute: the document loads,
// and its text reads back as written, controls replaced.
TEST(XmlEscapeTest, EveryAsciiUnitMakesAWellFormedDocument) {
    std::u16string text;
    std::u16string expected;
    for (char16_t unit = 1; unit < 0x80; ++unit) {
        text.push_back(unit);
        const bool heldByXml = unit >= 0x20 || unit == u'\t' || unit == u'\n' || unit == u'\r';
        expected.push_back(heldByXml ? unit : u'\uFFFD');
    }
    const std::u16string escaped = xmlEscaped(text, XmlWhiteSpace::AsReferences);
    XMLParser parser;
    ASSERT_TRUE(parser.initWithXMLString(u"<d a=\"" + escaped + u"\">" + escaped + u"</d>"));
    std::u16string content;
    std::u16string attribute;
    ASSERT_TRUE(parser.stringValueForXQuery(u"/d", content));
    ASSERT_TRUE(parser.stringValueForXQuery(u"/d/@a", attribute));
    EXPECT_EQ(content, expected);
    EXPECT_EQ(attribute, expected);
}

}  // namespace
}  // namespace trellis
