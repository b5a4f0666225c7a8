// XMLParser loading: what loads, what is refused and that a refusal is
// silent, the whitespace rule, and the safety of texts from other processes:
// no file is read for an entity or a document type, and entity expansion is
// bounded.
#include <fstream>

#include "tests/support/temporary_folder.h"
#include "tests/xml/xml_parser_fixture.h"

namespace trellis::test {
namespace {

using XMLParserLoadTest = XMLParserTest;

// The tests hand whole texts to initWithXMLString and judge them by its result, then read accepted
// documents back through queries and serialised markup. XMLParserExternalTest adds a folder with
// files that hold a marker word, so content read from disk would show in what the parser returns.
// Two generators build short texts with enormous expansions. The texts are UTF-16, and this helper
// turns narrow strings into them one char per unit, which is right for ASCII only.
std::u16string widen(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

TEST_F(XMLParserLoadTest, LoadsWellFormedText) {
    XMLParser parser;
    EXPECT_TRUE(parser.initWithXMLString(u"<response/>"));
    EXPECT_EQ(markupOf(parser), u"<response/>");
}

TEST_F(XMLParserLoadTest, RefusesTextThatIsNotWellFormedWithoutAMessage) {
    // XML predefines just five entities, so nbsp is undefined without a declaration. The NUL case
    // passes its length of 10 units, because the pointer alone would end the text at the NUL.
    const struct {
        const char* what;
        std::u16string text;
    } cases[] = {
        {"empty text", u""},
        {"element never closed", u"<a><b></b>"},
        {"mismatched end tag", u"<a></b>"},
        {"undefined entity", u"<a>&nbsp;</a>"},
        {"duplicate attribute", u"<a x='1' x='2'/>"},
        {"bare ampersand", u"<a>fish & chips</a>"},
        {"two root elements", u"<a/><b/>"},
        {"text only", u"just text"},
        {"undeclared namespace prefix", u"<p:a/>"},
        {"NUL character", std::u16string(u"<a>x\0y</a>", 10)},
        {"unpaired surrogate", std::u16string(u"<a>") + char16_t(0xD800) + u"</a>"},
        {"unquoted attribute", u"<a x=1/>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        XMLParser parser;
        EXPECT_FALSE(parser.initWithXMLString(c.text));
        // The query finds nothing after a refusal, even for texts that begin with a complete a
        // element, so no partial tree is kept.
        EXPECT_FALSE(parser.nodeExistsXQuery(u"/a"));
    }
    EXPECT_TRUE(RecordingLog::records().empty()) << RecordingLog::describe();
}

// A refused text must not disturb the current document, and it must not stop a later good text
// from replacing it.
TEST_F(XMLParserLoadTest, FailedLoadKeepsTheDocumentLoadedBefore) {
    XMLParser parser;
    ASSERT_TRUE(parser.initWithXMLString(u"<first/>"));
    EXPECT_FALSE(parser.initWithXMLString(u"<second>"));
    EXPECT_EQ(markupOf(parser), u"<first/>");
    EXPECT_TRUE(parser.initWithXMLString(u"<third/>"));
    EXPECT_EQ(markupOf(parser), u"<third/>");
}

// The text is already decoded into 16-bit units, so following the declaration would misread it.
// The sample holds a character outside the declared encoding and one that takes two units.
TEST_F(XMLParserLoadTest, IgnoresTheDeclaredEncodingOfAWideText) {
    XMLParser parser;
    ASSERT_TRUE(parser.initWithXMLString(
        u"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a b=\"\u00e9\">\u00e9\u4e2d\U0001F600</a>"));
    std::u16string text;
    ASSERT_TRUE(parser.stringValueForXQuery(u"/a", text));
    EXPECT_EQ(text, u"\u00e9\u4e2d\U0001F600");
    // No declaration and no character references on the way out.
    EXPECT_EQ(markupOf(parser), u"<a b=\"\u00e9\">\u00e9\u4e2d\U0001F600</a>");
}

// Blanks around real text stay, as in the first msgType. The second holds nothing but a line break
// and blanks, so it ends up empty. The preserved element keeps its blanks on both sides of x.
TEST_F(XMLParserLoadTest, DropsWhitespaceOnlyTextOutsidePreservedElements) {
    XMLParser parser;
    ASSERT_TRUE(
        parser.initWithXMLString(u"<msgTypes>\r\n"
                                 u"    <msgType> a b </msgType>\n"
                                 u"\t<kept xml:space=\"preserve\">  <x/> </kept>\n"
                                 u"    <msgType>\n  </msgType>\n"
                                 u"</msgTypes>\n"));
    EXPECT_EQ(markupOf(parser),
              u"<msgTypes><msgType> a b </msgType>"
              u"<kept xml:space=\"preserve\">  <x/> </kept><msgType/></msgTypes>");
    // getMapFromNode lists text children under this name, so a count of 0 shows that the
    // indentation between the children is gone from the tree itself and not just from the markup.
    EXPECT_EQ(parser.getMapFromNode(rootOf(parser)).count(u"#text"), 0u);
}

// The greeting entity refers to another one, so both levels must be replaced, in content and in an
// attribute value.
TEST_F(XMLParserLoadTest, ExpandsInternalEntitiesWhenReadingText) {
    XMLParser parser;
    ASSERT_TRUE(parser.initWithXMLString(
        u"<!DOCTYPE a [<!ENTITY who 'world'><!ENTITY greeting 'hello &who;'>]>"
        u"<a note='&greeting;'><b>&greeting;!</b></a>"));
    std::u16string text;
    ASSERT_TRUE(parser.stringValueForXQuery(u"/a/b", text));
    EXPECT_EQ(text, u"hello world!");
    ASSERT_TRUE(parser.stringValueForXQuery(u"/a/@note", text));
    EXPECT_EQ(text, u"hello world");
}

// Files for the external entity and document type tests. Each test gets its own fixture object,
// and so its own folder member.
class XMLParserExternalTest : public XMLParserTest {
protected:
    void SetUp() override {
        // The base set-up runs first, so the log function is installed even if the assertion below
        // ends this method. A fatal failure here also keeps the test body from running.
        XMLParserTest::SetUp();
        ASSERT_FALSE(folder.path().empty());
        write("secret.txt", "TOPSECRET");
        // This file could reveal itself in two ways: through the entity it declares, and through
        // the default value it gives attribute d of element a.
        write("outside.dtd", "<!ENTITY fromFile 'TOPSECRET'><!ATTLIST a d CDATA 'TOPSECRET'>");
    }

    void write(const std::string& name, const std::string& content) {
        // The stream is a temporary, so the file is flushed and closed by the end of the
        // statement, before a parser could open it.
        std::ofstream(folder.path() + "/" + name) << content;
    }

    // The path goes through widen, so it has to be ASCII for the URL to name the file.
    std::u16string fileUrl(const std::string& name) const {
        return widen("file://" + folder.path() + "/" + name);
    }

    // Everything the parser shows of a loaded document.
    static std::u16string everything(XMLParser& parser) {
        // Markup, text value and attribute map are joined, since content could appear in one
        // reading and be absent from another.
        std::u16string shown = markupOf(parser);
        std::u16string text;
        if (parser.stringValueForXQuery(u"/*", text)) shown += text;
        for (const auto& [name, value] : parser.getAttrsMapOfNode(rootOf(parser))) {
            shown += name + u"=" + value;
        }
        return shown;
    }

    TemporaryFolder folder;
};

// The load itself must fail; accepting the text with the reference left empty is not enough. The
// references sit directly in the root, one level deeper, and behind a parameter entity or an
// external document type. In the last two arrangements fromFile is declared nowhere but in the
// file on disk.
TEST_F(XMLParserExternalTest, RefusesReferencesToExternalEntities) {
    const std::u16string texts[] = {
        u"<!DOCTYPE a [<!ENTITY s SYSTEM '" + fileUrl("secret.txt") + u"'>]><a>&s;</a>",
        u"<!DOCTYPE a [<!ENTITY s SYSTEM '" + fileUrl("secret.txt") + u"'>]><a><b>&s;</b></a>",
        u"<!DOCTYPE a [<!ENTITY % p SYSTEM '" + fileUrl("outside.dtd") +
            u"'> %p;]><a>&fromFile;</a>",
        u"<!DOCTYPE a SYSTEM '" + fileUrl("outside.dtd") + u"'><a>&fromFile;</a>",
        u"<!DOCTYPE a [<!ENTITY s SYSTEM 'http://127.0.0.1:9/x'>]><a>&s;</a>",
    };
    for (const std::u16string& text : texts) {
        SCOPED_TRACE(printable(text));
        XMLParser parser;
        EXPECT_FALSE(parser.initWithXMLString(text));
    }
}

// Here nothing refers to the external content, so the texts must load. The file's content must
// still be absent from the result.
TEST_F(XMLParserExternalTest, NeverReadsAnExternalDocumentType) {
    const std::u16string texts[] = {
        u"<!DOCTYPE a SYSTEM '" + fileUrl("outside.dtd") + u"'><a>x</a>",
        u"<!DOCTYPE a PUBLIC '-//X//Y//EN' '" + fileUrl("outside.dtd") + u"'><a>x</a>",
        // Declared, never referenced.
        u"<!DOCTYPE a [<!ENTITY s SYSTEM '" + fileUrl("secret.txt") + u"'>]><a>x</a>",
        u"<!DOCTYPE a [<!ENTITY % p SYSTEM '" + fileUrl("outside.dtd") + u"'> %p;]><a>x</a>",
    };
    for (const std::u16string& text : texts) {
        SCOPED_TRACE(printable(text));
        XMLParser parser;
        ASSERT_TRUE(parser.initWithXMLString(text));
        const std::u16string shown = everything(parser);
        EXPECT_EQ(shown.find(u"TOPSECRET"), std::u16string::npos) << printable(shown);
        // The attribute would appear as a default if the attribute list in outside.dtd had been
        // applied.
        EXPECT_EQ(parser.getAttrsMapOfNode(rootOf(parser)).count(u"d"), 0u);
    }
}

// Ten levels of ten references each: 10^10 characters if expanded.
std::u16string billionLaughs(bool inAttribute) {
    std::u16string text = u"<!DOCTYPE lolz [<!ENTITY lol0 'lol'>";
    for (int level = 1; level <= 10; ++level) {
        // Each level is ten references to the level below: lol1 stands for 30 characters, lol2 for
        // 300, and so on, while the whole text stays under a thousand units.
        text += u"<!ENTITY lol" + widen(std::to_string(level)) + u" '";
        for (int i = 0; i < 10; ++i) text += u"&lol" + widen(std::to_string(level - 1)) + u";";
        text += u"'>";
    }
    text += inAttribute ? u"]><lolz a='&lol10;'/>" : u"]><lolz>&lol10;</lolz>";
    return text;
}

// One 40,000-character entity referenced 40,000 times: 1.6 GB if expanded,
// from a text of well under a megabyte.
std::u16string quadraticBlowup(bool inAttribute) {
    // There is a single level of entities, so a limit on nesting depth would not catch this one.
    // The total size of the expansion has to be bounded.
    std::u16string text = u"<!DOCTYPE q [<!ENTITY big '" + std::u16string(40000, u'x') + u"'>]>";
    std::u16string references;
    for (int i = 0; i < 40000; ++i) references += u"&big;";
    text += inAttribute ? u"<q a='" + references + u"'/>" : u"<q>" + references + u"</q>";
    return text;
}

// Refusal has to come from the load, before any query could ask for the expanded value. Attributes
// are tried separately from content.
TEST_F(XMLParserLoadTest, RefusesEntityExpansionBombs) {
    const struct {
        const char* what;
        std::u16string text;
    } cases[] = {
        {"nested references in content", billionLaughs(false)},
        {"nested references in an attribute", billionLaughs(true)},
        {"one large entity referenced many times", quadraticBlowup(false)},
        {"the same in an attribute", quadraticBlowup(true)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        XMLParser parser;
        EXPECT_FALSE(parser.initWithXMLString(c.text));
    }
}

// The counterpart to the refusals: about 1,600 units grow to 200,000, over a hundredfold, and must
// still load. Tightening the bounds too far breaks this test.
TEST_F(XMLParserLoadTest, AcceptsModestEntityUse) {
    // 200 references to a 1,000-character entity: 200 KB, within bounds.
    std::u16string text = u"<!DOCTYPE q [<!ENTITY e '" + std::u16string(1000, u'y') + u"'>]><q>";
    for (int i = 0; i < 200; ++i) text += u"&e;";
    text += u"</q>";
    XMLParser parser;
    ASSERT_TRUE(parser.initWithXMLString(text));
    std::u16string content;
    ASSERT_TRUE(parser.stringValueForXQuery(u"/q", content));
    // The full length, 200 times 1,000, shows that no reference was dropped or cut short.
    EXPECT_EQ(content.size(), 200000u);
}

}  // namespace
}  // namespace trellis::test
