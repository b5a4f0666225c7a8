// The command envelope read into a CommandRecord, and the start-up
// document's queries and its "1" rule.
#include "entry/command_envelope.h"

#include <gtest/gtest.h>

#include "tests/support/recording_log.h"
#include "xml/xml_parser.h"

namespace trellis {
namespace {

using test::printable;

std::u16string envelope(const std::u16string& fields) {
    return u"<command>" + fields + u"</command>";
}

TEST(CommandEnvelopeTest, ReadsEveryField) {
    const CommandRecord record = parseCommandXml(envelope(
        u"<requestID>r1</requestID><targetType>Applet</targetType><targetID>tid</targetID>"
        u"<targetVersion>tv</targetVersion><targetInstanceID>ti</targetInstanceID>"
        u"<sourceID>sid</sourceID><sourceVersion>sv</sourceVersion>"
        u"<sourceInstanceID>si</sourceInstanceID><message>VTSC.Some.Message</message>"
        u"<xmlData><payload a='1'>x</payload></xmlData>"
        u"<isAsync>true</isAsync><enableLog>false</enableLog><mainThread>true</mainThread>"));
    CommandRecord expected;
    expected.requestID = u"r1";
    expected.targetType = u"Applet";
    expected.targetID = u"tid";
    expected.targetVersion = u"tv";
    expected.targetInstanceID = u"ti";
    expected.sourceID = u"sid";
    expected.sourceVersion = u"sv";
    expected.sourceInstanceID = u"si";
    expected.message = u"VTSC.Some.Message";
    expected.xmlData = u"<payload a=\"1\">x</payload>";
    expected.isAsync = true;
    expected.enableLog = false;
    expected.mainThread = true;
    EXPECT_TRUE(record == expected);
}

TEST(CommandEnvelopeTest, MissingFieldsAndUnloadableTextKeepTheDefaults) {
    const CommandRecord defaults;
    EXPECT_TRUE(parseCommandXml(u"not xml at all") == defaults);
    EXPECT_TRUE(parseCommandXml(u"<command><message>m</command>") == defaults);
    EXPECT_TRUE(parseCommandXml(u"<other><message>m</message></other>") == defaults);

    const CommandRecord record = parseCommandXml(envelope(u"<message>m</message>"));
    EXPECT_EQ(record.targetType, u"Invalid");
    EXPECT_EQ(record.message, u"m");
    EXPECT_TRUE(record.xmlData.empty());
    EXPECT_FALSE(record.routedDelivery);
    EXPECT_FALSE(record.externalOrigin);
    EXPECT_FALSE(record.reservedFlag);

    // Present but empty is a value, not an absence.
    EXPECT_EQ(parseCommandXml(envelope(u"<targetType/>")).targetType, u"");
}

TEST(CommandEnvelopeTest, FlagsTakeOnlyTheirExactText) {
    const struct {
        const char16_t* fields;
        bool isAsync;
        bool enableLog;
        bool mainThread;
    } cases[] = {
        {u"", false, true, false},
        {u"<isAsync>true</isAsync>", true, true, false},
        {u"<isAsync>1</isAsync>", false, true, false},
        {u"<isAsync>True</isAsync>", false, true, false},
        {u"<isAsync> true</isAsync>", false, true, false},
        {u"<enableLog>false</enableLog>", false, false, false},
        {u"<enableLog>no</enableLog>", false, true, false},
        {u"<enableLog>FALSE</enableLog>", false, true, false},
        {u"<enableLog/>", false, true, false},
        {u"<mainThread>true</mainThread>", false, true, true},
        {u"<mainThread>TRUE</mainThread>", false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(printable(c.fields));
        const CommandRecord record = parseCommandXml(envelope(c.fields));
        EXPECT_EQ(record.isAsync, c.isAsync);
        EXPECT_EQ(record.enableLog, c.enableLog);
        EXPECT_EQ(record.mainThread, c.mainThread);
    }
}

TEST(CommandEnvelopeTest, XmlDataIsTheFirstChildAsTextOrMarkup) {
    const struct {
        const char16_t* xmlData;
        const char16_t* expected;
    } cases[] = {
        {u"<xmlData><first k='v'>1</first><second>2</second></xmlData>",
         u"<first k=\"v\">1</first>"},
        {u"<xmlData>just text &amp; more</xmlData>", u"just text & more"},
        {u"<xmlData/>", u""},
        {u"<xmlData></xmlData>", u""},
        {u"<xmlData>\n  <msgTypes>\n    <msgType>a</msgType>\n  </msgTypes>\n</xmlData>",
         u"<msgTypes><msgType>a</msgType></msgTypes>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(printable(c.xmlData));
        EXPECT_EQ(parseCommandXml(envelope(c.xmlData)).xmlData, c.expected);
    }
}

TEST(CommandEnvelopeTest, TheFirstCommandAtAnyDepthWins) {
    const CommandRecord record = parseCommandXml(
        u"<wrapper><inner><command><message>first</message></command></inner>"
        u"<command><message>second</message><targetID>t2</targetID></command></wrapper>");
    EXPECT_EQ(record.message, u"first");
    // Each field's query runs on its own, so a later command fills what the
    // first leaves out.
    EXPECT_EQ(record.targetID, u"t2");
}

TEST(StartupDocumentTest, QueriesReadTheFiveElementsAndTwoAttributes) {
    XMLParser parser;
    ASSERT_TRUE(parser.initWithXMLString(
        u"<CommandLineArguments ApplicationID='vtsc.host' IsServiceInstance='1'>"
        u"<appletID>VTSC.Trellis</appletID><appletVersion>1.0.0.0</appletVersion>"
        u"<appletInstanceID>3</appletInstanceID><appletDIR>/opt/x</appletDIR>"
        u"<isHighDPI>1</isHighDPI></CommandLineArguments>"));
    const struct {
        const char16_t* query;
        const char16_t* value;
    } cases[] = {
        {kStartupAppletIDQuery, u"VTSC.Trellis"}, {kStartupAppletVersionQuery, u"1.0.0.0"},
        {kStartupAppletInstanceIDQuery, u"3"},    {kStartupAppletDIRQuery, u"/opt/x"},
        {kStartupIsHighDPIQuery, u"1"},           {kStartupApplicationIDQuery, u"vtsc.host"},
        {kStartupIsServiceInstanceQuery, u"1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(printable(c.query));
        std::u16string value;
        ASSERT_TRUE(parser.stringValueForXQuery(c.query, value));
        EXPECT_EQ(value, c.value);
    }
}

TEST(StartupDocumentTest, OnlyTheExactTextOneIsYes) {
    EXPECT_TRUE(isExactlyOne(u"1"));
    for (const char16_t* no : {u"", u"true", u"0", u"01", u" 1", u"1 ", u"yes", u"\uFF11"}) {
        SCOPED_TRACE(printable(no));
        EXPECT_FALSE(isExactlyOne(no));
    }
}

}  // namespace
}  // namespace trellis
