// The XML to JSON conversion: every mapping rule through the UTF-16 entry
// point, byte-exact output of the UTF-8 one, and texts that cannot be
// converted staying as they were.
#include "xml/xml_to_json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/recording_log.h"

namespace trellis {
namespace {

using test::printable;

// One conversion and its exact result. The JSON is compared as text, so the order of members and
// repeated keys count as much as the values.
struct ConversionCase {
    const char* name;
    std::u16string xml;
    std::u16string json;
};

// Converts a copy of each case, because convertXmlToJson writes its result over its argument. The
// EXPECT macros let the remaining cases run after a failure, and the trace names the case that
// failed.
void expectConversions(const std::vector<ConversionCase>& cases) {
    for (const ConversionCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::u16string text = c.xml;
        EXPECT_TRUE(convertXmlToJson(text));
        EXPECT_EQ(text, c.json) << printable(text);
    }
}

// Nothing here makes a node, so each result is the bare pair of braces and still counts as a
// success. The empty text belongs to this group and not to the refused ones.
TEST(XmlToJsonTest, DocumentsWithoutElementsGiveAnEmptyObject) {
    expectConversions({
        {"empty", u"", u"{}"},
        {"white space", u" \r\n\t ", u"{}"},
        {"declaration", u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>", u"{}"},
        {"comments", u"<!-- a --> <!-- <b/> -->", u"{}"},
        {"byte-order mark only", u"\uFEFF", u"{}"},
    });
}

// An element with only text becomes a string and one without content becomes null. White space
// counts as content only when other characters share its run of text: " \n " alone gives null,
// while "  a  b\n" is kept whole. Since closing names are not compared, a closing tag ends
// whichever element is open.
TEST(XmlToJsonTest, ElementsTextAndNesting) {
    expectConversions({
        {"children with text", u"<r><a>1</a><b>2</b></r>", uR"({"r":{"a":"1","b":"2"}})"},
        {"white space between tags", u"<r>\n  <a>1</a>\r\n\t<b>2</b>\n</r>\n",
         uR"({"r":{"a":"1","b":"2"}})"},
        {"self-closing element", u"<e/>", uR"({"e":null})"},
        {"open and close tag", u"<r><e></e><f/></r>", uR"({"r":{"e":null,"f":null}})"},
        {"white space only inside", u"<e> \n </e>", uR"({"e":null})"},
        {"deep nesting", u"<a><b><c><d>x</d></c></b></a>", uR"({"a":{"b":{"c":{"d":"x"}}}})"},
        {"text keeps its white space", u"<e>  a  b\n</e>", uR"({"e":"  a  b\n"})"},
        {"closing names are not compared", u"<a>1</b>", uR"({"a":"1"})"},
        {"markup that makes no node",
         u"<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY x \"y\">]>"
         u"<?pi data?><!-- c --><r><!-- c --><?pi?>t</r>",
         uR"({"r":"t"})"},
        {"byte-order mark", u"\uFEFF<r/>", uR"({"r":null})"},
    });
}

// Gathering into arrays happens inside elements only. At the top level a second a is written as a
// second member with the same key, so the JSON object can hold duplicate names.
TEST(XmlToJsonTest, SeveralTopLevelElementsAreNotCounted) {
    expectConversions({
        {"distinct", u"<a>1</a> <b/>", uR"({"a":"1","b":null})"},
        {"same name twice", u"<a>1</a><a>2</a><b/>", uR"({"a":"1","a":"2","b":null})"},
    });
}

// On the first repeat the member leaves its place, the last member fills the gap, and the new
// array goes to the end. With a, b, c and then a again, c moves to the front and the order becomes
// c, b, a. Later repeats find the array and move it the same way, so with a, a, b, a it ends up
// behind b.
TEST(XmlToJsonTest, RepeatedNamesGatherInAnArrayMovedToTheEnd) {
    expectConversions({
        {"second a", u"<r><a>1</a><b>2</b><a>3</a></r>", uR"({"r":{"b":"2","a":["1","3"]}})"},
        {"third a joins the array", u"<r><a>1</a><b>2</b><a>3</a><a>4</a></r>",
         uR"({"r":{"b":"2","a":["1","3","4"]}})"},
        {"the last member takes the freed place", u"<r><a>1</a><b>2</b><c>3</c><a>4</a></r>",
         uR"({"r":{"c":"3","b":"2","a":["1","4"]}})"},
        {"array moved again after another member", u"<r><a>1</a><a>2</a><b/><a>3</a></r>",
         uR"({"r":{"b":null,"a":["1","2","3"]}})"},
        {"values of every kind", u"<r><a/><a x=\"1\"/><a><c>y</c></a></r>",
         uR"({"r":{"a":[null,{"@x":"1"},{"c":"y"}]}})"},
        {"under an element with attributes", u"<e id=\"1\"><c>1</c><c>2</c></e>",
         uR"({"e":{"@id":"1","c":["1","2"]}})"},
        {"many distinct names, then a repeat",
         u"<r><a/><b/><c/><d/><e/><f/><g/><h/><i/><j/><k/><b>2</b></r>",
         uR"({"r":{"a":null,"k":null,"c":null,"d":null,"e":null,"f":null,"g":null,"h":null,)"
         uR"("i":null,"j":null,"b":[null,"2"]}})"},
        // The count is kept per child name, so an element named like an
        // attribute member is first appended beside it; a second one then
        // joins the first member of that name, the attribute's.
        {"element named like an attribute member", u"<e a=\"1\"><@a>2</@a><@a>3</@a></e>",
         uR"({"e":{"@a":"2","@a":["1","3"]}})"},
    });
}

// Past sixteen members the names met are looked up another way; the moves
// stay the same.
TEST(XmlToJsonTest, RepeatedNamesAmongManyMembers) {
    // Starts with @a and na to nt, 21 members. The second nd frees a place that nt fills. The
    // first @a child is appended, and the second joins the attribute's "0", so the appended "y"
    // moves to the front and the array goes last. The second nt then leaves its place to that @a
    // array, which is why the array stands between nc and ne in the expected text.
    std::u16string xml = u"<r a=\"0\">";
    std::u16string middle;
    for (int i = 0; i < 20; ++i) {
        const std::u16string n = u"n" + std::u16string(1, static_cast<char16_t>(u'a' + i));
        xml += u"<" + n + u"/>";
        // Collects ne to ns, the fifteen members that no move touches, so they appear as one
        // unbroken run in the expected JSON. nd and nt are left out because they are repeated
        // below.
        if (i >= 4 && i < 19) middle += u"\"" + n + u"\":null,";
    }
    xml += u"<nd>x</nd><@a>y</@a><@a>z</@a><nt>w</nt></r>";
    expectConversions({{"twenty children, then repeats", xml,
                        uR"({"r":{"@a":"y","na":null,"nb":null,"nc":null,"@a":["0","z"],)" +
                            middle + uR"("nd":[null,"x"],"nt":[null,"w"]}})"}});
}

// The place of the attributes depends on the content: an element holding only plain text writes
// #text before them, and one with a child writes them first, even when text precedes that child.
// Unlike child elements, attributes of the same name are not gathered, so both members stay.
TEST(XmlToJsonTest, Attributes) {
    expectConversions({
        {"with text: text first", u"<e id=\"7\">x</e>", uR"({"e":{"#text":"x","@id":"7"}})"},
        {"with a child: attributes first", u"<e id=\"7\"><c>y</c></e>",
         uR"({"e":{"@id":"7","c":"y"}})"},
        {"without content", u"<e id=\"7\" k='v'/>", uR"({"e":{"@id":"7","@k":"v"}})"},
        {"empty value", u"<e id=\"\"></e>", uR"({"e":{"@id":""}})"},
        {"repeated names are kept", u"<e a=\"1\" a=\"2\"/>", uR"({"e":{"@a":"1","@a":"2"}})"},
        {"white space around the sign", u"<e a = \" 1 \"\n/>", uR"({"e":{"@a":" 1 "}})"},
        {"with mixed content", u"<e id=\"7\">t<c/></e>",
         uR"({"e":{"@id":"7","#text":"t","c":null}})"},
    });
}

// CDATA is a #text member even when it stands alone, where plain text alone would make the element
// a string. Several pieces of text repeat the name #text and follow the same moves as repeated
// children: in t1, b, t2 the second text takes #text out of first place, b fills it, and the array
// comes last.
TEST(XmlToJsonTest, MixedContentAndCdata) {
    expectConversions({
        {"text around a child", u"<e>t1<b>y</b>t2</e>", uR"({"e":{"b":"y","#text":["t1","t2"]}})"},
        {"CDATA alone", u"<e><![CDATA[z]]></e>", uR"({"e":{"#text":"z"}})"},
        {"CDATA keeps markup and references", u"<e><![CDATA[<a>&amp;</a>]]></e>",
         uR"({"e":{"#text":"<a>&amp;</a>"}})"},
        {"CDATA with an attribute", u"<e id=\"1\"><![CDATA[z]]></e>",
         uR"({"e":{"@id":"1","#text":"z"}})"},
        {"text then CDATA", u"<e>a<![CDATA[b]]></e>", uR"({"e":{"#text":["a","b"]}})"},
        {"empty CDATA", u"<e><![CDATA[]]></e>", uR"({"e":{"#text":""}})"},
    });
}

// An unknown entity, or one without its semicolon, stays in the text as written. In the expected
// raw strings a backslash is a character of the JSON, while in the ordinary literals of the input
// it forms the control character itself. Control characters without a short escape take four
// upper-case hexadecimal digits.
TEST(XmlToJsonTest, ReferencesAndEscapes) {
    expectConversions({
        {"entity references", u"<e a=\"&lt;&amp;&gt;\">&quot;&apos;&amp;</e>",
         uR"({"e":{"#text":"\"'&","@a":"<&>"}})"},
        {"character references", u"<e>&#65;&#x42;&#xe9;&#x1F600;</e>",
         u"{\"e\":\"AB\u00E9\U0001F600\"}"},
        {"unknown entity stays", u"<e>&foo; &amp</e>", uR"({"e":"&foo; &amp"})"},
        {"short escapes", u"<e>\b\t\n\f\r</e>", uR"({"e":"\b\t\n\f\r"})"},
        {"other control characters", u"<e>\x01\x0B\x1F</e>", uR"({"e":"\u0001\u000B\u001F"})"},
        {"NUL from a reference", u"<e>a&#0;b</e>", uR"({"e":"a\u0000b"})"},
        {"quotation mark and reverse solidus", u"<e a='\"'>\\</e>",
         uR"({"e":{"#text":"\\","@a":"\""}})"},
        {"solidus and DEL unchanged", u"<e>a/b\x7F</e>", u"{\"e\":\"a/b\x7F\"}"},
        {"tab in an attribute", u"<e a=\"x&#9;y\"/>", uR"({"e":{"@a":"x\ty"}})"},
    });
}

// An unpaired surrogate in the UTF-16 input becomes one U+FFFD. A character reference to the same
// surrogate gives three, matching the three bytes that D800 would take if encoded in the manner of
// UTF-8.
TEST(XmlToJsonTest, NonAsciiTextAndNames) {
    expectConversions({
        {"names, attributes and text", u"<\u00E9 \u00FC=\"\u00F6\">\u65E5\u672C</\u00E9>",
         u"{\"\u00E9\":{\"#text\":\"\u65E5\u672C\",\"@\u00FC\":\"\u00F6\"}}"},
        {"surrogate pair", u"<e>\U0001F600x\U00010000</e>", u"{\"e\":\"\U0001F600x\U00010000\"}"},
        {"surrogate pair in a name", u"<\U0001D11E/>", u"{\"\U0001D11E\":null}"},
        {"unpaired surrogate", u"<e>a\xD800z</e>", u"{\"e\":\"a\uFFFDz\"}"},
        {"reference to a surrogate", u"<e>&#xD800;</e>", u"{\"e\":\"\uFFFD\uFFFD\uFFFD\"}"},
    });
}

// Refusal is reported by the return value and must leave the argument untouched. In "<r><a></r>"
// the closing tag ends a, since names are not compared, and r is what remains open. The reference
// 1114112 is 0x110000, one past the last Unicode code point.
TEST(XmlToJsonTest, TextsThatCannotBeConvertedStayAsTheyWere) {
    // Balanced tags one level past the limit, so depth is the only reason to refuse this text.
    const std::u16string deepest = [] {
        std::u16string text;
        for (int i = 0; i < kMaxXmlToJsonDepth + 1; ++i) text += u"<a>";
        for (int i = 0; i < kMaxXmlToJsonDepth + 1; ++i) text += u"</a>";
        return text;
    }();
    // Far past the limit: a parser that recursed through all 200000 levels before checking the
    // depth could exhaust its stack here.
    const std::u16string veryDeep = [] {
        std::u16string text;
        for (int i = 0; i < 200000; ++i) text += u"<a>";
        for (int i = 0; i < 200000; ++i) text += u"</a>";
        return text;
    }();
    const std::vector<std::u16string> rejected = {
        u"hello",
        u"  x<r/>",
        u"<r>",
        u"<r><a></r>",
        u"<r/>trailing",
        u"<r/><",
        u"<>",
        u"</r>",
        u"<r a=1/>",
        u"<r a=\"1/>",
        u"<r a/>",
        u"<r / >",
        u"<r>&#1114112;</r>",
        u"<r>&#65</r>",
        u"<r>&#xZ;</r>",
        u"<!-- unterminated",
        u"<?xml version=\"1.0\"",
        u"<r><![CDATA[x</r>",
        u"<!DOCTYPE r [<!ELEMENT r ANY>",
        deepest,
        veryDeep,
    };
    for (const std::u16string& xml : rejected) {
        // The prefix is enough to recognise a case and keeps the nested texts, the longest of them
        // 1.4 million units, out of the trace.
        SCOPED_TRACE(printable(xml.substr(0, 40)));
        std::u16string text = xml;
        EXPECT_FALSE(convertXmlToJson(text));
        EXPECT_EQ(text, xml);
    }
}

// The other side of the depth limit. The opening brace and one more for each level but the
// innermost make as many braces as there are levels: a limit of 3 would give
// {"a":{"a":{"a":null}}}, closed by three.
TEST(XmlToJsonTest, NestingUpToTheLimitIsConverted) {
    std::u16string text;
    std::u16string json = u"{";
    for (int i = 0; i < kMaxXmlToJsonDepth; ++i) text += u"<a>";
    for (int i = 0; i < kMaxXmlToJsonDepth; ++i) text += u"</a>";
    for (int i = 1; i < kMaxXmlToJsonDepth; ++i) json += u"\"a\":{";
    json += u"\"a\":null";
    json.append(kMaxXmlToJsonDepth, u'}');
    EXPECT_TRUE(convertXmlToJson(text));
    EXPECT_EQ(text, json);
}

TEST(XmlToJsonTest, TextIsReadUpToItsFirstNul) {
    // The explicit length of 8 keeps the NUL and the "<b>" behind it in the string; a literal
    // passed alone would end at the NUL. The unclosed b would cause a refusal if it were read.
    std::u16string text(u"<a/>\0<b>", 8);
    EXPECT_TRUE(convertXmlToJson(text));
    EXPECT_EQ(text, uR"({"a":null})");
}

// The UTF-8 entry point passes ill-formed bytes through without replacing them, unlike the UTF-16
// one, which gives U+FFFD for an unpaired surrogate. Only the leading byte-order mark is dropped.
TEST(XmlToJsonUtf8Test, BytesAreCopiedUnchanged) {
    struct Case {
        const char* name;
        std::string xml;
        std::string json;
    };
    const std::vector<Case> cases = {
        {"byte-order mark", "\xEF\xBB\xBF<r>1</r>", R"({"r":"1"})"},
        {"ill-formed UTF-8", "<e a=\"\xC3\">\xFF\xC3(</e>",
         "{\"e\":{\"#text\":\"\xFF\xC3(\",\"@a\":\"\xC3\"}}"},
        {"four-byte sequence", "<e>\xF0\x9F\x98\x80</e>", "{\"e\":\"\xF0\x9F\x98\x80\"}"},
        {"empty", "", "{}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string copy = c.xml;
        EXPECT_EQ(xmlToJsonUtf8(copy.data()), c.json);
    }
}

// The writer copies the characters between escapes eight and four at a
// time: every escaped character, and some that look close to one, at every
// place in strings of every length up to three words, in text and in names.
TEST(XmlToJsonUtf8Test, EscapesAtEveryPlaceInAString) {
    const struct {
        const char* name;
        std::string character;
        std::string written;
        bool whiteSpace;  // not in names, and alone it makes no node
    } characters[] = {
        {"U+0001", "\x01", "\\u0001", false},
        {"U+001A", "\x1A", "\\u001A", false},
        {"U+001F", "\x1F", "\\u001F", false},
        {"newline", "\n", "\\n", true},
        {"quotation mark", "\"", "\\\"", false},
        {"reverse solidus", "\\", "\\\\", false},
        {"space", " ", " ", true},
        {"DEL", "\x7F", "\x7F", false},
        {"two-byte", "\xC3\xA9", "\xC3\xA9", false},
        {"lone lead byte", "\xE2", "\xE2", false},
    };
    const std::string letters = "abcdefghijklmnopqrstuvwxyz";
    for (const auto& c : characters) {
        // Length counts the tested character as one, whatever its size in bytes, and 24 is three
        // words of eight. Trying each position puts the character at the start, middle and end of
        // the eight- and four-byte steps and in the remainder after them.
        for (std::size_t length = 1; length <= 24; ++length) {
            for (std::size_t at = 0; at < length; ++at) {
                SCOPED_TRACE(testing::Message() << c.name << " at " << at << " of " << length);
                // White space alone would give null instead of a string, so the expected text
                // below would not apply.
                if (c.whiteSpace && length == 1) continue;
                const std::string before = letters.substr(0, at);
                // Leaves one place for the tested character: length 5 with at 2 gives "ab", the
                // character, then "cd".
                const std::string after = letters.substr(at, length - at - 1);
                std::string xml = "<e>" + before + c.character + after + "</e>";
                EXPECT_EQ(xmlToJsonUtf8(xml.data()),
                          "{\"e\":\"" + before + c.written + after + "\"}");
                if (c.whiteSpace) continue;
                xml = "<" + before + c.character + after + "/>";
                EXPECT_EQ(xmlToJsonUtf8(xml.data()),
                          "{\"" + before + c.written + after + "\":null}");
            }
        }
    }
}

// An empty string can stand for failure because even a document without elements yields "{}". A
// null pointer is answered the same way.
TEST(XmlToJsonUtf8Test, RejectedTextGivesAnEmptyString) {
    std::string text = "<r><a>";
    EXPECT_EQ(xmlToJsonUtf8(text.data()), "");
    EXPECT_EQ(xmlToJsonUtf8(nullptr), "");
}

}  // namespace
}  // namespace trellis
