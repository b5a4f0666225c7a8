// XMLParser's messages: every not-initialised and null-handle message with
// its level and logging arguments, the silent cases, and the same results
// when no log function is set.
#include <functional>

#include "tests/xml/xml_parser_fixture.h"

namespace trellis::test {
namespace {

using XMLParserLogTest = XMLParserTest;

// Tables pair an operation with the level and text of the single message it should log. A loop
// prepares a parser, empties the recording log, runs the call and hands the expectation to
// expectOneRecord. The call returns true when the operation failed as it should, so operations
// that report failure through a bool, a null handle or an empty map fit one table. The lambdas
// capture locals of their test by reference and must not outlive it. Messages that contain error
// codes are checked separately by prefix.
struct MessageCase {
    const char* what;
    std::function<bool(XMLParser&)> call;  // true when the operation failed as it should
    int32_t level;
    const char16_t* message;
};

// Looks at everything recorded since the last clear, so the caller must clear just before the call
// under test. Requiring exactly one record also rules out a second message from a nested call.
void expectOneRecord(int32_t level, const std::u16string& message) {
    const std::vector<LogRecord> records = RecordingLog::records();
    // A failed assertion leaves only this helper, which is enough to protect the indexing below;
    // the calling loop goes on with its next case.
    ASSERT_EQ(records.size(), 1u) << RecordingLog::describe();
    EXPECT_EQ(records[0].level, level);
    // Source and category are the same for every message checked here, and both extra fields stay
    // empty.
    EXPECT_EQ(records[0].source, u"BRIOUtils");
    EXPECT_EQ(records[0].category, u"XMLParser");
    EXPECT_EQ(records[0].extra1, u"");
    EXPECT_EQ(records[0].extra2, u"");
    EXPECT_EQ(records[0].text, message);
}

TEST_F(XMLParserLogTest, NotInitialisedParserLogsEachOperationsMessage) {
    // Handles from a loaded document, so that only the document check fails.
    XMLParser loaded;
    ASSERT_TRUE(loaded.initWithXMLString(u"<r><a/></r>"));
    // The element and the list are valid handles to another parser's document. With null handles
    // the calls would log their null-handle messages instead.
    const XMLElement element = rootOf(loaded);
    const XMLNodeList list = loaded.getNodeListForXQuery(u"/r/a");
    // All cases that have an output share this string. It is compared once after the loops, so a
    // write by any failing call would be noticed there.
    std::u16string out = u"kept";

    // addAttributeToNode stands apart from the others: it logs at level 50 and its text does not
    // carry the operation's name.
    const MessageCase cases[] = {
        {"stringValueForXQuery", [&](XMLParser& p) { return !p.stringValueForXQuery(u"/r", out); },
         20, u"stringValueForXQuery ... XMLParser not Initialized ..."},
        {"getNodeFirstChildString",
         [&](XMLParser& p) { return !p.getNodeFirstChildString(element, out); }, 20,
         u"getNodeFirstChildString ... XMLParser not Initialized ..."},
        {"getNodeForXQuery", [&](XMLParser& p) { return p.getNodeForXQuery(u"/r").isNull(); }, 20,
         u"getNodeForXQuery ... XMLParser not Initialized ..."},
        {"getNodeListForXQuery",
         [&](XMLParser& p) { return p.getNodeListForXQuery(u"/r").isNull(); }, 20,
         u"getNodeListForXQuery ... XMLParser not Initialized ..."},
        {"getNodeAtIndexFromNodeList",
         [&](XMLParser& p) { return p.getNodeAtIndexFromNodeList(list, 0).isNull(); }, 20,
         u"getNodeAtIndexFromNodeList ... XMLParser not Initialized ..."},
        {"getAttrsMapOfNode", [&](XMLParser& p) { return p.getAttrsMapOfNode(element).empty(); },
         20, u"getAttrsMapOfNode ... XMLParser not Initialized ..."},
        {"getMapFromNode", [&](XMLParser& p) { return p.getMapFromNode(element).empty(); }, 20,
         u"getMapFromNode ... XMLParser not Initialized ..."},
        {"getRootNode",
         [&](XMLParser& p) {
             XMLElement root;
             return !p.getRootNode(root) && root.isNull();
         },
         20, u"getRootNode ... XMLParser not Initialized ..."},
        {"addChildToNode, node form",
         [&](XMLParser& p) { return !p.addChildToNode(element, element); }, 20,
         u"addChildToNode ... XMLParser not Initialized ..."},
        {"addChildToNode, element form",
         [&](XMLParser& p) { return !p.addChildToNode(u"n", u"t", element); }, 20,
         u"addChildToNode ... XMLParser not Initialized ..."},
        {"addAttributeToNode",
         [&](XMLParser& p) { return !p.addAttributeToNode(element, u"n", u"v"); }, 50,
         u"xmldoc not initialized"},
        {"getNodeXMLString", [&](XMLParser& p) { return !p.getNodeXMLString(element, out); }, 20,
         u"getNodeXMLString ... XMLParser not Initialized ..."},
        {"getXMLString", [&](XMLParser& p) { return !p.getXMLString(out); }, 20,
         u"getXMLString ... XMLParser not Initialized ..."},
    };
    for (const MessageCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A parser that was never loaded and one whose only load failed must behave alike, so each
        // of the 13 operations runs twice.
        for (const bool triedToLoad : {false, true}) {
            XMLParser parser;
            if (triedToLoad) {
                ASSERT_FALSE(parser.initWithXMLString(u"<unclosed>"));
            }
            // Removes the previous round's record, which would otherwise make the count two.
            RecordingLog::clear();
            EXPECT_TRUE(c.call(parser));
            expectOneRecord(c.level, c.message);
        }
    }
    EXPECT_EQ(out, u"kept");
}

// The parser is loaded in these cases, so the null handle is the one reason for the failure.
TEST_F(XMLParserLogTest, NullHandlesAreLoggedBeforeTheDocumentIsChecked) {
    const XMLElement none;
    std::u16string out = u"kept";
    // For addChildToNode either handle may be the null one, and the message is the same. rootOf
    // runs inside the call, after the log was cleared, so it must add no record of its own.
    const MessageCase cases[] = {
        {"getNodeFirstChildString",
         [&](XMLParser& p) { return !p.getNodeFirstChildString(none, out); }, 20,
         u"getNodeFirstChildString ... node is null."},
        {"getNodeAtIndexFromNodeList",
         [&](XMLParser& p) { return p.getNodeAtIndexFromNodeList(XMLNodeList(), 0).isNull(); }, 20,
         u"getNodeAtIndexFromNodeList ... NodeList is null."},
        {"getAttrsMapOfNode", [&](XMLParser& p) { return p.getAttrsMapOfNode(none).empty(); }, 20,
         u"getAttrsMapOfNode ... node is null."},
        {"getMapFromNode", [&](XMLParser& p) { return p.getMapFromNode(none).empty(); }, 20,
         u"getMapFromNode ... Node is null."},
        {"addChildToNode, null child",
         [&](XMLParser& p) { return !p.addChildToNode(none, rootOf(p)); }, 20,
         u"addChildToNode ... newNode or node is null!"},
        {"addChildToNode, null parent",
         [&](XMLParser& p) { return !p.addChildToNode(rootOf(p), none); }, 20,
         u"addChildToNode ... newNode or node is null!"},
        {"addChildToNode, element form",
         [&](XMLParser& p) { return !p.addChildToNode(u"n", u"t", none); }, 20,
         u"addChildToNode ... node is null!"},
        {"getNodeXMLString", [&](XMLParser& p) { return !p.getNodeXMLString(none, out); }, 20,
         u"getNodeXMLString ... node is null!"},
    };
    for (const MessageCase& c : cases) {
        SCOPED_TRACE(c.what);
        XMLParser parser;
        ASSERT_TRUE(parser.initWithXMLString(u"<r/>"));
        RecordingLog::clear();
        EXPECT_TRUE(c.call(parser));
        expectOneRecord(c.level, c.message);
    }
    EXPECT_EQ(out, u"kept");
}

// Asking whether a node exists is answered with false and no message, both before the first load
// and after a failed one. The other queries log in that state.
TEST_F(XMLParserLogTest, NodeExistsIsSilentWhenNotInitialised) {
    XMLParser parser;
    EXPECT_FALSE(parser.nodeExistsXQuery(u"/r"));
    EXPECT_FALSE(parser.initWithXMLString(u"<r>"));
    EXPECT_FALSE(parser.nodeExistsXQuery(u"/r"));
    EXPECT_TRUE(RecordingLog::records().empty()) << RecordingLog::describe();
}

// addAttributeToNode has no null-handle message of its own. A null element surfaces as a caught
// error with code 1 at level 50, which is why it is missing from the table of null handles.
TEST_F(XMLParserLogTest, AttributeErrorOnANullElementIsAComError) {
    XMLParser parser;
    ASSERT_TRUE(parser.initWithXMLString(u"<r/>"));
    RecordingLog::clear();
    EXPECT_FALSE(parser.addAttributeToNode(XMLElement(), u"n", u"v"));
    const std::vector<LogRecord> records = RecordingLog::records();
    ASSERT_EQ(records.size(), 1u) << RecordingLog::describe();
    EXPECT_EQ(records[0].level, 50);
    EXPECT_EQ(records[0].text.rfind(u"Error Occured. com error:1 system error:", 0), 0u)
        << printable(records[0].text);
    // The text ends in a line break, which the table messages do not have.
    EXPECT_EQ(records[0].text.back(), u'\n');
}

TEST_F(XMLParserLogTest, CaughtErrorsNameTheOperationAndItsCodes) {
    XMLParser parser;
    ASSERT_TRUE(parser.initWithXMLString(u"<r/>"));
    RecordingLog::clear();
    // The predicate is never closed, so the expression cannot be parsed and the evaluation fails.
    EXPECT_FALSE(parser.nodeExistsXQuery(u"/r["));
    const std::vector<LogRecord> records = RecordingLog::records();
    ASSERT_EQ(records.size(), 1u) << RecordingLog::describe();
    EXPECT_EQ(records[0].level, 40);
    // libxml2's code in hexadecimal, then the system error after two blanks.
    const std::u16string prefix = u"Caught exception in ... nodeExistsXQuery. com error:";
    // Asserted because the next line cuts off the prefix by length, which makes sense only if the
    // text starts with it.
    ASSERT_EQ(records[0].text.rfind(prefix, 0), 0u) << printable(records[0].text);
    const std::u16string rest = records[0].text.substr(prefix.size());
    const std::size_t blanks = rest.find(u"  system error:");
    ASSERT_NE(blanks, std::u16string::npos) << printable(rest);
    EXPECT_GT(blanks, 0u);
    // The first character that is not a lowercase hexadecimal digit must be where the blanks
    // begin. For a rest starting with 1f and two blanks, both positions are 2. A 0x prefix or
    // uppercase digits would fail.
    EXPECT_EQ(rest.find_first_not_of(u"0123456789abcdef"), blanks) << printable(rest);
}

TEST_F(XMLParserLogTest, WithoutALogFunctionResultsStayTheSame) {
    // Undoes what the fixture's set-up installed. The calls below cover an unloaded parser, a null
    // element and a caught error, each of which would normally log.
    utilityLog.set(nullptr);
    XMLParser parser;
    std::u16string out = u"kept";
    EXPECT_FALSE(parser.stringValueForXQuery(u"/r", out));
    EXPECT_FALSE(parser.addAttributeToNode(XMLElement(), u"n", u"v"));
    ASSERT_TRUE(parser.initWithXMLString(u"<r><a>t</a></r>"));
    EXPECT_FALSE(parser.nodeExistsXQuery(u"/r["));
    // A success after the failures shows that the parser still works and that the output is
    // written as usual.
    EXPECT_TRUE(parser.stringValueForXQuery(u"/r/a", out));
    EXPECT_EQ(out, u"t");
    EXPECT_TRUE(RecordingLog::records().empty());
}

}  // namespace
}  // namespace trellis::test
