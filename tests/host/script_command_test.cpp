// trellis-host's command lines: the short syntax, envelopes, directives and
// the errors of bad lines, and the CommandArgs block built from a command.
#include "host/script_command.h"

#include <gtest/gtest.h>

#include "host/command_text.h"

namespace trellis {
namespace {

using Kind = ScriptLine::Kind;

// Gives a value for every field the short syntax can set except the version, with spaces around
// the line that must be ignored. The to word splits into type, id, version and instance; the from
// word has no type and splits into id, version and instance. The single quotes let the data hold
// spaces and double quotes.
TEST(ScriptCommandTest, ShortSyntaxSetsEveryField) {
    const ScriptLine line = parseScriptLine(
        "  VTSC.Trellis.registerMsg to=Applet:vtsc.t:2.0:7 from=vtsc.a:1.0:3 requestID=r1 isAsync=1 enableLog=false "
        "mainThread=true routedDelivery=1 externalOrigin=1 reservedFlag=1 "
        "data='<msgTypes><msgType sendMessageViaMainThread=\"true\">a.b</msgType></msgTypes>'  ");
    ASSERT_EQ(line.kind, Kind::Command) << line.error;
    ScriptCommand expected;
    expected.message = u"VTSC.Trellis.registerMsg";
    expected.targetType = u"Applet";
    expected.targetID = u"vtsc.t";
    expected.targetVersion = u"2.0";
    expected.targetInstanceID = u"7";
    expected.sourceID = u"vtsc.a";
    expected.sourceVersion = u"1.0";
    expected.sourceInstanceID = u"3";
    expected.requestID = u"r1";
    expected.isAsync = true;
    // Logging is on by default, so false is the value that proves the word was read.
    expected.enableLog = false;
    expected.mainThread = true;
    expected.routedDelivery = true;
    expected.externalOrigin = true;
    expected.reservedFlag = true;
    expected.xmlData =
        u"<msgTypes><msgType sendMessageViaMainThread=\"true\">a.b</msgType></msgTypes>";
    // Compares the whole command, so a value that landed in a wrong field fails as well, and the
    // version must have kept its default.
    EXPECT_EQ(line.command, expected);
}

TEST(ScriptCommandTest, ShortSyntaxKeepsDefaultsAndTakesLongFieldNames) {
    const ScriptLine plain = parseScriptLine("isAppRunning data=vtsc.demo.viewer");
    ASSERT_EQ(plain.kind, Kind::Command);
    EXPECT_EQ(plain.command.targetType, u"Invalid");
    EXPECT_TRUE(plain.command.enableLog);
    EXPECT_EQ(plain.command.version, 3);
    EXPECT_EQ(plain.command.xmlData, u"vtsc.demo.viewer");

    // The closing to=Container has one part only: it replaces the type set by targetType=Core but
    // leaves the id, version and instance from the earlier words alone.
    const ScriptLine longNames = parseScriptLine(
        "m targetType=Core targetID=x targetVersion=1 targetInstanceID=2 sourceID=s sourceVersion=3 "
        "sourceInstanceID=4 xmlData=\"a b\" version=1 to=Container");
    ASSERT_EQ(longNames.kind, Kind::Command);
    EXPECT_EQ(longNames.command.targetType, u"Container");  // later words win
    EXPECT_EQ(longNames.command.targetID, u"x");
    EXPECT_EQ(longNames.command.sourceInstanceID, u"4");
    EXPECT_EQ(longNames.command.xmlData, u"a b");
    EXPECT_EQ(longNames.command.version, 1);
}

TEST(ScriptCommandTest, BadLinesAreErrorsWithAReason) {
    // The reasons are searched for as substrings of the error. The limits on parts differ: to
    // takes up to four, so five fail, while from takes up to three, so four fail. A bare !sleep
    // counts as an unknown directive, whereas one with a bad number gets its own message.
    const struct {
        const char* line;
        const char* reason;
    } cases[] = {
        {"m bogus=1", "unknown field bogus"},
        {"m data", "expected FIELD=VALUE"},
        {"m =x", "expected FIELD=VALUE"},
        {"m isAsync=yes", "isAsync takes 0, 1, true or false"},
        {"m version=4", "version takes 1, 2 or 3"},
        {"m to=a:b:c:d:e", "too many ':' parts"},
        {"m from=a:b:c:d", "too many ':' parts"},
        {"m data='open", "unterminated quote"},
        {"<command><message>x</message>", "not a well-formed XML command envelope"},
        {"<other/>", "no command element"},
        {"!sleep", "unknown directive"},
        {"!sleep -1", "!sleep takes milliseconds"},
        {"!sleep 1x", "!sleep takes milliseconds"},
        {"!reboot", "unknown directive !reboot"},
    };
    for (const auto& c : cases) {
        // Names the line in a failure message, since the checks below are shared by all cases.
        SCOPED_TRACE(c.line);
        const ScriptLine line = parseScriptLine(c.line);
        EXPECT_EQ(line.kind, Kind::Error);
        EXPECT_NE(line.error.find(c.reason), std::string::npos) << line.error;
    }
}

TEST(ScriptCommandTest, DirectivesCommentsAndBlankLines) {
    EXPECT_EQ(parseScriptLine("").kind, Kind::Empty);
    // A lone carriage return counts as blank, so scripts with CR LF line ends may contain empty
    // lines.
    EXPECT_EQ(parseScriptLine("   \t\r").kind, Kind::Empty);
    EXPECT_EQ(parseScriptLine("  # a comment").kind, Kind::Empty);
    EXPECT_EQ(parseScriptLine("!quit").kind, Kind::Quit);
    const ScriptLine sleep = parseScriptLine("!sleep 250");
    EXPECT_EQ(sleep.kind, Kind::Sleep);
    EXPECT_EQ(sleep.sleepMs, 250);
}

TEST(ScriptCommandTest, EnvelopeReadsItsElementsByTheEnvelopeRules) {
    // The command element need not be the root, and its children may come in any order. Of two
    // commands the first is taken, so the message stays vtsc.x and not second.
    const ScriptLine line = parseScriptLine(
        "<outer><command><requestID>9</requestID><targetType>Applet</targetType><targetID>t</targetID>"
        "<sourceID>s</sourceID><message>vtsc.x</message><xmlData><a><b/></a><c/></xmlData>"
        "<isAsync>True</isAsync><enableLog>no</enableLog><mainThread>true</mainThread></command>"
        "<command><message>second</message></command></outer>");
    ASSERT_EQ(line.kind, Kind::Command) << line.error;
    EXPECT_EQ(line.command.requestID, u"9");
    EXPECT_EQ(line.command.targetType, u"Applet");
    EXPECT_EQ(line.command.message, u"vtsc.x");
    EXPECT_EQ(line.command.xmlData, u"<a><b/></a>");  // the first child's markup only
    EXPECT_FALSE(line.command.isAsync);               // only "true"
    EXPECT_TRUE(line.command.enableLog);              // only "false" turns it off
    EXPECT_TRUE(line.command.mainThread);

    // Without a child element the data is the element's text with entities decoded, so &amp;
    // arrives as a plain ampersand.
    const ScriptLine text = parseScriptLine(
        "<command><message>m</message><xmlData>plain &amp; text</xmlData></command>");
    ASSERT_EQ(text.kind, Kind::Command);
    EXPECT_EQ(text.command.xmlData, u"plain & text");
    EXPECT_EQ(text.command.targetType, u"Invalid");
}

TEST(ScriptCommandTest, BlockHoldsTheFieldsOfItsVersionOnly) {
    // All the later flags are set to true, so a zero in the block can come only from its version
    // and not from the command.
    ScriptCommand command;
    command.message = u"m\u00e9";
    command.requestID = u"r";
    command.routedDelivery = true;
    command.externalOrigin = true;
    command.reservedFlag = true;
    for (int32_t version : {1, 2, 3}) {
        SCOPED_TRACE(version);
        command.version = version;
        // Built anew in each pass, after the version was changed, because the version decides
        // which fields are filled.
        CommandBlock block(command);
        const CommandArgs& args = *block.args();
        EXPECT_EQ(args.version, version);
        EXPECT_EQ(std::u16string(args.message), u"m\u00e9");
        EXPECT_EQ(std::u16string(args.targetType), u"Invalid");
        EXPECT_EQ(args.enableLog, 1);
        // Version 1 leaves the request id null although the command has one. Version 2 adds it
        // together with routedDelivery, and version 3 adds the last two flags.
        EXPECT_EQ(args.requestID != nullptr, version >= 2);
        EXPECT_EQ(args.routedDelivery, version >= 2 ? 1 : 0);
        EXPECT_EQ(args.externalOrigin, version >= 3 ? 1 : 0);
        EXPECT_EQ(args.reservedFlag, version >= 3 ? 1 : 0);
    }
}

TEST(CommandTextTest, DescribesEveryFieldOnOneLine) {
    ScriptCommand command;
    command.message = u"vtsc.x";
    command.targetType = u"Applet";
    // Holds the three characters that need escaping inside quotes: a double quote, a newline and a
    // backslash at the very end, where a single one would seem to escape the closing quote.
    command.xmlData = u"<a b=\"1\">\nline</a>\\";
    command.isAsync = true;
    command.routedDelivery = true;
    CommandBlock block(command);
    EXPECT_EQ(
        describeCommand(*block.args()),
        "version=3 message=\"vtsc.x\" targetType=\"Applet\" targetID=\"\" targetVersion=\"\" "
        "targetInstanceID=\"\" sourceID=\"\" sourceVersion=\"\" sourceInstanceID=\"\" requestID=\"\" "
        "xmlData=\"<a b=\\\"1\\\">\\nline</a>\\\\\" isAsync=1 enableLog=1 mainThread=0 routedDelivery=1 "
        "externalOrigin=0 reservedFlag=0");
    // Lowers the version in the finished block. The request id and the flag are still stored
    // there, so their absence from the text shows that the description goes by the version.
    block.args()->version = 1;
    block.args()->targetID = nullptr;
    const std::string v1 = describeCommand(*block.args());
    // A null string is printed as the bare word null, which keeps it apart from an empty one,
    // printed as two quotes.
    EXPECT_NE(v1.find("targetID=null"), std::string::npos);
    EXPECT_EQ(v1.find("requestID"), std::string::npos);
    EXPECT_EQ(v1.find("routedDelivery"), std::string::npos);
}

}  // namespace
}  // namespace trellis
