// XMLParser building and serialising: answers grown from a template,
// escaping both ways, attributes, appending the root of a second parser's
// document, moves within one document, and what a failed build leaves.
#include "tests/xml/xml_parser_fixture.h"

namespace trellis::test {
namespace {

using XMLParserBuildTest = XMLParserTest;

// Each test loads a small template with initWithXMLString, takes element handles from that parser,
// changes the tree through addChildToNode and addAttributeToNode, and then compares the whole
// serialised markup, so a stray or misplaced node shows up as well as a missing one. The recording
// log is shared by all parsers in the process. The fixture empties it before each test, and tests
// that count messages empty it again just before the calls they count.
TEST_F(XMLParserBuildTest, ChildrenAppearInTheOrderAdded) {
    XMLParser parser;
    ASSERT_TRUE(parser.initWithXMLString(u"<response/>"));
    XMLElement root;
    ASSERT_TRUE(parser.getRootNode(root));
    EXPECT_TRUE(parser.addChildToNode(u"type", u"featureCapabilityResponse", root));
    EXPECT_TRUE(parser.addChildToNode(u"feature", u"X", root));
    EXPECT_TRUE(parser.addChildToNode(u"status", u"success", root));
    // Empty text still adds the element, which serialises as an empty tag, and the call still
    // returns true.
    EXPECT_TRUE(parser.addChildToNode(u"request-id", u"", root));
    EXPECT_EQ(markupOf(parser),
              u"<response><type>featureCapabilityResponse</type><feature>X</feature>"
              u"<status>success</status><request-id/></response>");
    EXPECT_TRUE(RecordingLog::records().empty()) << RecordingLog::describe();
}

// The text already ends in an escaped ampersand, which must be escaped once more on the way out.
// Otherwise it would come back as a bare ampersand and the comparison would fail.
TEST_F(XMLParserBuildTest, TextIsEscapedInMarkupAndReadsBackUnchanged) {
    const std::u16string text = u"a<b & c>d \"q\" '\u00e9' &amp;";
    XMLParser parser;
    ASSERT_TRUE(parser.initWithXMLString(u"<r/>"));
    ASSERT_TRUE(parser.addChildToNode(u"t", text, rootOf(parser)));
    ASSERT_TRUE(parser.addAttributeToNode(rootOf(parser), u"v", text));

    const std::u16string markup = markupOf(parser);
    // The search covers the whole markup, so a raw less-than sign in either the element or the
    // attribute fails it.
    EXPECT_EQ(markup.find(u"a<b"), std::u16string::npos) << printable(markup);
    EXPECT_NE(markup.find(u"a&lt;b &amp; c&gt;d"), std::u16string::npos) << printable(markup);

    // A second parser has to read the markup, because asking the first one would only show the
    // tree as it was built.
    XMLParser reread;
    ASSERT_TRUE(reread.initWithXMLString(markup));
    std::u16string value;
    ASSERT_TRUE(reread.stringValueForXQuery(u"/r/t", value));
    EXPECT_EQ(value, text);
    // The variable still holds the element's text here, so it is the asserted return value that
    // shows the attribute was found.
    ASSERT_TRUE(reread.stringValueForXQuery(u"/r/@v", value));
    EXPECT_EQ(value, text);
}

TEST_F(XMLParserBuildTest, SettingAnAttributeAgainReplacesItsValue) {
    XMLParser parser;
    ASSERT_TRUE(parser.initWithXMLString(u"<error/>"));
    const XMLElement root = rootOf(parser);
    EXPECT_TRUE(parser.addAttributeToNode(root, u"id", u"first"));
    EXPECT_TRUE(parser.addAttributeToNode(root, u"id", u"second"));
    EXPECT_EQ(markupOf(parser), u"<error id=\"second\"/>");
}

TEST_F(XMLParserBuildTest, RootOfASecondDocumentIsAppendedAsTheLastChild) {
    XMLParser response;
    ASSERT_TRUE(response.initWithXMLString(u"<response/>"));
    const XMLElement root = rootOf(response);
    ASSERT_TRUE(response.addChildToNode(u"status", u"failure", root));
    {
        // The inner scope destroys the source parser before the answer is serialised. The appended
        // element must therefore not depend on anything that parser owned.
        XMLParser errorDocument;
        ASSERT_TRUE(errorDocument.initWithXMLString(u"<error/>"));
        const XMLElement error = rootOf(errorDocument);
        ASSERT_TRUE(errorDocument.addAttributeToNode(error, u"id", u"Feature not implemented"));
        ASSERT_TRUE(response.addChildToNode(error, root));
    }  // the second parser and its document go before the answer is read
    // Adding one more child after the append shows that the error element holds its place between
    // status and request-id.
    ASSERT_TRUE(response.addChildToNode(u"request-id", u"7", root));
    EXPECT_EQ(markupOf(response),
              u"<response><status>failure</status><error id=\"Feature not implemented\"/>"
              u"<request-id>7</request-id></response>");
}

// The entity is declared only in the source's document type, and the target has none. A copied
// reference would be undefined there, so the expanded text has to travel instead: x&y, written
// with its ampersand escaped.
TEST_F(XMLParserBuildTest, AnImportedNodeTakesItsEntitiesAlongAsText) {
    XMLParser source;
    ASSERT_TRUE(source.initWithXMLString(
        u"<!DOCTYPE s [<!ENTITY e 'x&amp;y'>]><s><part a='&e;'>&e;!</part></s>"));
    XMLParser target;
    ASSERT_TRUE(target.initWithXMLString(u"<t/>"));
    ASSERT_TRUE(target.addChildToNode(source.getNodeForXQuery(u"/s/part"), rootOf(target)));
    EXPECT_EQ(markupOf(target), u"<t><part a=\"x&amp;y\">x&amp;y!</part></t>");
}

TEST_F(XMLParserBuildTest, AppendingWithinOneDocumentMoves) {
    XMLParser parser;
    ASSERT_TRUE(parser.initWithXMLString(u"<r><a><x/></a><b/></r>"));
    // The node is taken out of its old parent, which is left as an empty element, and is not
    // copied.
    EXPECT_TRUE(parser.addChildToNode(parser.getNodeForXQuery(u"/r/a/x"),
                                      parser.getNodeForXQuery(u"/r/b")));
    EXPECT_EQ(markupOf(parser), u"<r><a/><b><x/></b></r>");

    // An element cannot go below itself or its own descendants.
    RecordingLog::clear();
    EXPECT_FALSE(parser.addChildToNode(parser.getNodeForXQuery(u"/r/b"),
                                       parser.getNodeForXQuery(u"/r/b/x")));
    EXPECT_FALSE(parser.addChildToNode(rootOf(parser), rootOf(parser)));
    EXPECT_EQ(markupOf(parser), u"<r><a/><b><x/></b></r>");
    // Both refusals are reported as caught errors, one record for each call.
    EXPECT_EQ(RecordingLog::countContaining(u"Caught exception in ... addChildToNode. com error:"),
              2u)
        << RecordingLog::describe();
}

TEST_F(XMLParserBuildTest, InvalidNamesAndCharactersLeaveTheDocumentUnchanged) {
    // The first four cases pair a bad name with good text, the last three a good name with bad
    // text. The NUL case gives its length explicitly, since a string built from the bare pointer
    // would stop after the first letter and be valid. The lone surrogate is added as a number
    // because a literal cannot spell it.
    const struct {
        const char* what;
        std::u16string name;
        std::u16string text;
    } cases[] = {
        {"name with a blank", u"two words", u"t"},
        {"name starting with a digit", u"1st", u"t"},
        {"empty name", u"", u"t"},
        {"prefixed name", u"p:name", u"t"},
        {"control character in text", u"ok", u"a\u0001b"},
        {"unpaired surrogate in text", u"ok", std::u16string(u"a") + char16_t(0xDC00)},
        {"NUL in text", u"ok", std::u16string(u"a\0b", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        XMLParser parser;
        ASSERT_TRUE(parser.initWithXMLString(u"<r/>"));
        RecordingLog::clear();
        EXPECT_FALSE(parser.addChildToNode(c.name, c.text, rootOf(parser)));
        EXPECT_FALSE(parser.addAttributeToNode(rootOf(parser), c.name, c.text));
        EXPECT_EQ(markupOf(parser), u"<r/>");
        const auto records = RecordingLog::records();
        // The records are indexed below, so the count must be asserted first. They stand in call
        // order: the child's at level 40, then the attribute's at level 50.
        ASSERT_EQ(records.size(), 2u) << RecordingLog::describe();
        EXPECT_EQ(records[0].level, 40);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test that leaves the error codes after it open.
        EXPECT_EQ(records[0].text.rfind(u"Caught exception in ... addChildToNode. com error:", 0),
                  0u);
        EXPECT_EQ(records[1].level, 50);
        EXPECT_EQ(records[1].text.rfind(u"Error Occured. com error:", 0), 0u);
        EXPECT_EQ(records[1].text.back(), u'\n');
    }
}

// The reading is markup, so an ampersand in a text child stays escaped, whereas
// getNodeFirstChildString returns such a text unescaped. Later siblings are ignored.
TEST_F(XMLParserBuildTest, NodeXMLStringReadsTheFirstChildOnly) {
    const struct {
        const char16_t* text;
        bool found;
        const char16_t* markup;
    } cases[] = {
        {u"<msgType>a.b.c</msgType>", true, u"a.b.c"},
        {u"<msgType>fish &amp; chips</msgType>", true, u"fish &amp; chips"},
        {u"<msgType><first a='1'>x</first><second/></msgType>", true, u"<first a=\"1\">x</first>"},
        {u"<msgType/>", false, u"kept"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(printable(c.text));
        XMLParser parser;
        ASSERT_TRUE(parser.initWithXMLString(c.text));
        // The preset value shows that a call returning false leaves the output untouched.
        std::u16string markup = u"kept";
        EXPECT_EQ(parser.getNodeXMLString(rootOf(parser), markup), c.found);
        EXPECT_EQ(markup, c.markup);
    }
    EXPECT_TRUE(RecordingLog::records().empty()) << RecordingLog::describe();
}

}  // namespace
}  // namespace trellis::test
