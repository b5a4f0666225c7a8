// trellis-host's send and log functions as Trellis calls them, and the
// escape of what they print.
#include "host/host_services.h"

#include <gtest/gtest.h>

#include "host/script_command.h"

namespace trellis {
namespace {

// Configures the services, takes them as a struct and calls the send function directly with a
// hand-built block, once with a release slot and once without.
TEST(HostServicesTest, AnswersTheRelationQueryAndPrintsEveryCommand) {
    // The angle brackets in the relation name are deliberate: vtsc.rel<1> has to come back as
    // vtsc.rel&lt;1&gt; in the XML answer, while 4.2 passes through unchanged.
    configureServices({"core", "vtsc.rel<1>", "4.2", 30, "vtsc.core"});
    const InitializationStructure services = hostServices(true);
    // An assertion that stops the test, because the pointer is called further down.
    ASSERT_NE(services.sendToHost, nullptr);
    EXPECT_NE(services.logCallback, nullptr);
    EXPECT_EQ(hostServices(false).logCallback, nullptr);

    ScriptCommand command;
    command.message = u"GetAppletRelation";
    command.targetType = u"Core";
    CommandBlock block(command);
    HostReleaseFn release = nullptr;
    testing::internal::CaptureStdout();
    const char16_t* answer = services.sendToHost(block.args(), &release);
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(std::u16string(answer),
              u"<relation><relative_name>vtsc.rel&lt;1&gt;</relative_name>"
              u"<relative_version>4.2</relative_version></relation>");
    ASSERT_NE(release, nullptr);
    // Released only after the comparison above has read the text; the answer must not be touched
    // after this call.
    release(answer);
    // rfind with position 0 can match only at the start, so a result of 0 means the output begins
    // with this prefix.
    EXPECT_EQ(
        printed.rfind("[core] trellis -> host (host): version=3 message=\"GetAppletRelation\" "
                      "targetType=\"Core\"",
                      0),
        0u)
        << printed;
    EXPECT_NE(printed.find("answer=\"<relation>"), std::string::npos) << printed;

    // Without a release slot nobody could free a copy: the answer is null.
    command.message = u"vtsc.other";
    CommandBlock other(command);
    testing::internal::CaptureStdout();
    EXPECT_EQ(services.sendToHost(other.args(), nullptr), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("answer=\"Success\""), std::string::npos);
}

// What Trellis and its peers hand over may hold CR LF and terminal escapes:
// the host prints each text with the own log's escape, one line each.
TEST(HostServicesTest, PrintsControlCharactersEscapedSoNoLineIsForged) {
    configureServices({"core", "", "", 10, "vtsc.core"});
    const InitializationStructure services = hostServices(true);
    testing::internal::CaptureStderr();
    // The argument mixes CR LF, text shaped like a log record, an ESC sequence, the one-character
    // control U+009B and a plain backslash.
    services.logCallback(40, u"Trellis\x1B", u"Cat\n", u"", u"", u"%s",
                         u"a\r\n[core] log 50 Trellis/Forged: \x1B[2J\u009B\\");
    printError("line 1: unknown field \x1B]0;title\x07");
    const std::string errors = testing::internal::GetCapturedStderr();
    // Two real newlines remain, one ending each record. The plain backslash is doubled, so an
    // escape written by the host can be told from the same characters in the input.
    EXPECT_EQ(errors,
              "[core] log 40 Trellis\\x1B/Cat\\n: a\\r\\n[core] log 50 Trellis/Forged: "
              "\\x1B[2J\\u009B\\\\\n"
              "[core] error: line 1: unknown field \\x1B]0;title\\x07\n");

    ScriptCommand command;
    command.message = u"m\r\n[core] trellis -> host";
    command.xmlData = u"<x>\u009B2J</x>";
    CommandBlock block(command);
    HostReleaseFn release = nullptr;
    testing::internal::CaptureStdout();
    const char16_t* answer = services.sendToHost(block.args(), &release);
    const std::string printed = testing::internal::GetCapturedStdout();
    if (release != nullptr) release(answer);
    EXPECT_EQ(printed.find('\r'), std::string::npos) << printed;
    // The first newline found is also the last character, so the command took exactly one line.
    // For empty output both sides would be npos, and the searches below are what prove that
    // something was printed.
    EXPECT_EQ(printed.find('\n'), printed.size() - 1) << printed;
    EXPECT_NE(printed.find("message=\"m\\r\\n[core] trellis -> host\""), std::string::npos)
        << printed;
    EXPECT_NE(printed.find("xmlData=\"<x>\\u009B2J</x>\""), std::string::npos) << printed;
}

}  // namespace
}  // namespace trellis
