// XMLParser queries: text values, elements, node lists and their items, the
// attribute and child maps, first-child readings, and handles that outlive
// their parser.
#include "tests/xml/xml_parser_fixture.h"

namespace trellis::test {
namespace {

using XMLParserQueryTest = XMLParserTest;

// The tests load a document, run XPath queries against it and read the results as text, as element
// or list handles, or as maps. Outputs are preset to a recognisable value, so a failed call that
// writes to them is caught. Handles are independent values: they can be passed to a parser other
// than the one that made them and remain usable after that parser has gone. A query that merely
// finds nothing is silent, while one that cannot yield nodes is logged as an error.
TEST_F(XMLParserQueryTest, StringValueReadsElementsAttributesAndDescendantText) {
    XMLParser parser;
    ASSERT_TRUE(parser.initWithXMLString(
        u"<x a='1'><b>t</b><n>one<i>two</i><i>three</i></n><e/><amp>&lt;&amp;&gt;</amp></x>"));
    // An element's value joins all the text below it, so n gives one, two and three run together.
    // An empty element counts as found and overwrites the preset with an empty string, unlike a
    // missing one.
    const struct {
        const char16_t* query;
        bool found;
        const char16_t* value;
    } cases[] = {
        {u"/x/b", true, u"t"},     {u"/x/@a", true, u"1"},
        {u"//b", true, u"t"},      {u"/x/n", true, u"onetwothree"},
        {u"/x/n/i", true, u"two"},  // the first node selected
        {u"/x/e", true, u""},      {u"/x/amp", true, u"<&>"},
        {u"/x/c", false, u"kept"}, {u"/x/@missing", false, u"kept"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(printable(c.query));
        std::u16string value = u"kept";
        EXPECT_EQ(parser.stringValueForXQuery(c.query, value), c.found);
        EXPECT_EQ(value, c.value);
        // nodeExistsXQuery must agree with the value query on every case, including the empty
        // element.
        EXPECT_EQ(parser.nodeExistsXQuery(c.query), c.found);
    }
    EXPECT_TRUE(RecordingLog::records().empty()) << RecordingLog::describe();
}

// Null does not tell a missing node from one of another kind: the attribute and the text node
// exist here, yet they give null just like the absent element.
TEST_F(XMLParserQueryTest, NodeForQueryIsAnElementOrNull) {
    XMLParser parser;
    ASSERT_TRUE(parser.initWithXMLString(
        u"<CommandLineArguments ApplicationID='app'><appletID>t</appletID></CommandLineArguments>"));
    EXPECT_FALSE(parser.getNodeForXQuery(u"//CommandLineArguments/appletID").isNull());
    EXPECT_TRUE(parser.getNodeForXQuery(u"//CommandLineArguments/@ApplicationID").isNull());
    EXPECT_TRUE(parser.getNodeForXQuery(u"//appletID/text()").isNull());
    EXPECT_TRUE(parser.getNodeForXQuery(u"//absent").isNull());
    EXPECT_TRUE(RecordingLog::records().empty()) << RecordingLog::describe();
}

TEST_F(XMLParserQueryTest, NodeListCountsAndIndexes) {
    XMLParser parser;
    ASSERT_TRUE(parser.initWithXMLString(
        u"<msgTypes a='1'><msgType>first</msgType><msgType>second</msgType></msgTypes>"));

    // Starts at a value no query here produces, so the 0 below shows that the count is written
    // even when the list is null.
    int32_t count = 7;
    EXPECT_TRUE(parser.getNodeListForXQuery(u"/msgTypes/nothing", &count).isNull());
    EXPECT_EQ(count, 0);

    const XMLNodeList list = parser.getNodeListForXQuery(u"/msgTypes/msgType", &count);
    ASSERT_FALSE(list.isNull());
    EXPECT_EQ(count, 2);
    // Indexes start at 0, so 2 is the first one past the end of this list. Positions further out
    // and negative ones give null as well, without a message.
    const struct {
        int32_t index;
        const char16_t* markup;  // null: no element
    } items[] = {{0, u"first"}, {1, u"second"}, {2, nullptr}, {5, nullptr}, {-1, nullptr}};
    for (const auto& item : items) {
        SCOPED_TRACE(item.index);
        const XMLElement element = parser.getNodeAtIndexFromNodeList(list, item.index);
        // Compares nullness in both directions, and being fatal it keeps a null element from
        // reaching getNodeXMLString.
        ASSERT_EQ(element.isNull(), item.markup == nullptr);
        if (item.markup == nullptr) continue;
        std::u16string markup;
        ASSERT_TRUE(parser.getNodeXMLString(element, markup));
        EXPECT_EQ(markup, item.markup);
    }

    // Items that are not elements give null.
    const XMLNodeList attributes = parser.getNodeListForXQuery(u"//@a", &count);
    // The count covers the selected nodes of whatever kind, so an attribute is counted although
    // its item cannot be had as an element.
    EXPECT_EQ(count, 1);
    EXPECT_TRUE(parser.getNodeAtIndexFromNodeList(attributes, 0).isNull());
    EXPECT_FALSE(parser.getNodeListForXQuery(u"/msgTypes").isNull());  // no count asked
    EXPECT_TRUE(RecordingLog::records().empty()) << RecordingLog::describe();
}

TEST_F(XMLParserQueryTest, AttributeMapIsInCodeUnitOrder) {
    XMLParser parser;
    ASSERT_TRUE(parser.initWithXMLString(
        u"<msgType sendMessageViaMainThread='true' b='2' B='3' bb='&lt;4' xmlns:p='urn:p' p:q='5'/>"));
    // Capital B (0x42) sorts before small b (0x62), and b before the longer bb. Prefixed names
    // keep their prefix, the namespace declaration is listed like an attribute, and the values are
    // unescaped.
    const StringMap expected = {{u"B", u"3"},
                                {u"b", u"2"},
                                {u"bb", u"<4"},
                                {u"p:q", u"5"},
                                {u"sendMessageViaMainThread", u"true"},
                                {u"xmlns:p", u"urn:p"}};
    EXPECT_EQ(parser.getAttrsMapOfNode(rootOf(parser)), expected);

    ASSERT_TRUE(parser.initWithXMLString(u"<plain>text</plain>"));
    EXPECT_TRUE(parser.getAttrsMapOfNode(rootOf(parser)).empty());
}

// In the mixed case the direct text and the comment appear under the names #text and #comment, and
// k collects the text of its nested element as well, giving ab. For a repeated name the later
// child is dropped, not joined.
TEST_F(XMLParserQueryTest, ChildMapSkipsEmptyChildrenAndKeepsTheFirstOfAName) {
    const struct {
        const char* what;
        const char16_t* text;
        StringMap expected;
    } cases[] = {
        {"host relation answer",
         u"<r><relative_name>App</relative_name><relative_version>1.0</relative_version><empty/></r>",
         {{u"relative_name", u"App"}, {u"relative_version", u"1.0"}}},
        {"repeated child", u"<r><k>first</k><k>second</k></r>", {{u"k", u"first"}}},
        {"nested and mixed",
         u"<r>lead<k>a<i>b</i></k><!--c--><p:k xmlns:p='u'>q</p:k></r>",
         {{u"#comment", u"c"}, {u"#text", u"lead"}, {u"k", u"ab"}, {u"p:k", u"q"}}},
        {"no children", u"<r/>", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        XMLParser parser;
        ASSERT_TRUE(parser.initWithXMLString(c.text));
        EXPECT_EQ(parser.getMapFromNode(rootOf(parser)), c.expected);
    }
}

// A text child comes back as plain text with its escapes resolved. Other kinds come back as
// markup, so a CDATA section keeps its wrapping. Whatever follows the first child is left out,
// such as the tail in the third case.
TEST_F(XMLParserQueryTest, FirstChildStringIsTextOrMarkup) {
    const struct {
        const char16_t* text;
        bool found;
        const char16_t* value;
    } cases[] = {
        {u"<x><a/><b/></x>", true, u"<a/>"},
        {u"<x>plain &amp; simple</x>", true, u"plain & simple"},
        {u"<x><a k='v'>t<b/></a>tail</x>", true, u"<a k=\"v\">t<b/></a>"},
        {u"<x><![CDATA[<raw>]]></x>", true, u"<![CDATA[<raw>]]>"},
        // A prefix declared above the child goes with its markup.
        {u"<x xmlns:p='urn:p'><p:a/></x>", true, u"<p:a xmlns:p=\"urn:p\"/>"},
        {u"<x/>", false, u"kept"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(printable(c.text));
        XMLParser parser;
        ASSERT_TRUE(parser.initWithXMLString(c.text));
        std::u16string value = u"kept";
        EXPECT_EQ(parser.getNodeFirstChildString(rootOf(parser), value), c.found);
        EXPECT_EQ(value, c.value);
    }
}

TEST_F(XMLParserQueryTest, HandlesKeepTheirDocumentAfterTheParserGoes) {
    XMLElement element;
    XMLNodeList list;
    {
        XMLParser first;
        ASSERT_TRUE(first.initWithXMLString(u"<a><k>v</k><n>1</n><n>2</n></a>"));
        element = first.getNodeForXQuery(u"/a");
        list = first.getNodeListForXQuery(u"//n");
        // Replaces the document while both handles still refer to the old one. The end of the
        // scope then destroys the parser too, so the handles alone must keep that document alive.
        ASSERT_TRUE(first.initWithXMLString(u"<replaced/>"));
    }
    XMLParser other;
    // The second parser needs a document of its own, because the reading calls fail on an
    // uninitialised parser even when the handle is good.
    ASSERT_TRUE(other.initWithXMLString(u"<other/>"));
    // The values come from the old document and not from the parser being asked. The repeated n
    // keeps its first value.
    EXPECT_EQ(other.getMapFromNode(element), (StringMap{{u"k", u"v"}, {u"n", u"1"}}));
    std::u16string markup;
    ASSERT_TRUE(other.getNodeXMLString(other.getNodeAtIndexFromNodeList(list, 1), markup));
    EXPECT_EQ(markup, u"2");
}

TEST_F(XMLParserQueryTest, QueriesThatAreNotNodeSetsAreDomErrors) {
    XMLParser parser;
    ASSERT_TRUE(parser.initWithXMLString(u"<x><b>t</b></x>"));
    // The first query is valid but yields a number. The others are an unclosed predicate, an empty
    // expression, an undeclared prefix and an unknown function.
    const char16_t* const queries[] = {u"count(/x)", u"/x[", u"", u"p:x", u"unknown(/x)"};
    for (const char16_t* query : queries) {
        SCOPED_TRACE(printable(query));
        // Cleared for every query, since the counts below expect the three calls of this round
        // only.
        RecordingLog::clear();
        std::u16string value = u"kept";
        EXPECT_FALSE(parser.stringValueForXQuery(query, value));
        EXPECT_EQ(value, u"kept");
        EXPECT_TRUE(parser.getNodeForXQuery(query).isNull());
        int32_t count = 3;
        EXPECT_TRUE(parser.getNodeListForXQuery(query, &count).isNull());
        EXPECT_EQ(count, 0);
        // Each caught once, in nodeExistsXQuery, which the others ask first.
        EXPECT_EQ(RecordingLog::countContaining(
                      u"Caught exception in ... nodeExistsXQuery. com error:"),
                  3u)
            << RecordingLog::describe();
        // The total equals the count of matching messages, so the three operations add no message
        // of their own.
        EXPECT_EQ(RecordingLog::records().size(), 3u) << RecordingLog::describe();
    }
}

}  // namespace
}  // namespace trellis::test
