// trellis-host's options and the start-up document built from them: every
// spelling getopt_long accepts gives the same options, a bad one a reason
// that names it; then the program itself, whose usage error is one line and
// the pointer to --help, with exit status 2.
#include "host/host_options.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "host/startup_document.h"
#include "tests/support/child_process.h"
#include "tests/support/private_bus.h"

namespace trellis {
namespace {

using Words = std::vector<std::string>;

// Everything parsed, as one comparable text.
std::string summary(const HostOptions& o) {
    // The start-up document covers the identity options; the others are appended, or a difference
    // in them would go unseen. An unset option prints as "-", so a case that gives a lone dash as
    // a value could not be told from one that leaves it out.
    return startupDocument(o, "/lib") + " library=" + o.library.value_or("-") +
           " service-app-id=" + o.serviceAppID.value_or("-") + " relative=" + o.relativeName + "/" +
           o.relativeVersion + " script=" + o.script.value_or("-") +
           " stay=" + std::to_string(o.stay) + " own-log=" + std::to_string(o.trellisLog) +
           " level=" + std::to_string(o.logLevel) + " name=" + o.name.value_or("-") +
           " help=" + std::to_string(o.help) + " version=" + std::to_string(o.version);
}

std::string parsedSummary(const Words& arguments) {
    const OptionsResult result = parseHostOptions(arguments);
    // A start-up document begins with "<", so the "error: " prefix cannot be mistaken for a parsed
    // result.
    return result.options ? summary(*result.options) : "error: " + result.error;
}

// The spellings cover unique prefixes, joined short options and repeats. In
// "-savtsc.trellis.service" the s is a flag and a takes the rest of the word as its value. With
// --app-id given twice the last value wins, and a closing "--" changes nothing.
TEST(HostOptionsTest, EverySpellingOfAnOptionGivesTheSameOptions) {
    const struct {
        Words canonical;
        std::vector<Words> spellings;
    } groups[] = {
        {{"--app-id", "vtsc.x"},
         {{"--app-id=vtsc.x"},
          {"-a", "vtsc.x"},
          {"-avtsc.x"},
          {"--app-i", "vtsc.x"},
          {"--app-id", "vtsc.old", "--app-id", "vtsc.x"}}},
        {{"--service", "--app-id", "vtsc.trellis.service", "--stay"},
         {{"-s", "-a", "vtsc.trellis.service", "--stay"},
          {"-sa", "vtsc.trellis.service", "--stay"},
          {"-savtsc.trellis.service", "--sta"},
          {"--stay", "-a", "vtsc.trellis.service", "-s", "--"}}},
        {{"--log-level", "10", "--name", "svc", "--script", "in.txt"},
         {{"--log-level=10", "--name=svc", "--script=in.txt"},
          {"--log-level", "10", "--name", "svc", "-f", "in.txt"},
          {"--log-level", "10", "--name", "svc", "-fin.txt"}}},
        {{"--library", "/x/libTrellis.so", "--service-app-id", "vtsc.s", "--applet-id", "A",
          "--applet-version", "2", "--applet-instance", "3", "--applet-dir", "/d", "--high-dpi",
          "--relative-name", "r", "--relative-version", "4", "--trellis-log"},
         {{"--library=/x/libTrellis.so", "--service-app-id=vtsc.s", "--applet-id=A",
           "--applet-version=2", "--applet-instance=3", "--applet-dir=/d", "--high-dpi",
           "--relative-name=r", "--relative-version=4", "--trellis-log"}}},
        // A value that starts with a dash, given as the next word or after '='.
        {{"--name", "-x-"}, {{"--name=-x-"}}},
        {{"--help"}, {{"-h"}, {"--he"}}},
        {{"--service", "--help"}, {{"-sh"}, {"-h", "-s"}, {"--help", "--service"}}},
        {{"--version"}, {{"--vers"}}},
    };
    for (const auto& group : groups) {
        const std::string expected = parsedSummary(group.canonical);
        // Without this, a canonical form that fails would let the spellings pass by failing with
        // the same error.
        ASSERT_EQ(expected.rfind("error", 0), std::string::npos) << expected;
        for (const Words& spelling : group.spellings) {
            SCOPED_TRACE(::testing::PrintToString(spelling));
            EXPECT_EQ(parsedSummary(spelling), expected);
        }
    }
}

// In a group of short options the reason names the letter at fault: "-sx" gives -x, since s is
// known. "--serv" begins both --service and --service-app-id, so it is ambiguous, while the full
// --service is an exact match and is accepted. After "--" even a known option such as --stay is a
// plain word and is refused as one.
TEST(HostOptionsTest, BadOptionsAreErrorsWithAReasonNamingTheOption) {
    const struct {
        Words arguments;
        const char* reason;
    } cases[] = {
        {{"--bogus"}, "unknown option: --bogus"},
        {{"--bogus=1"}, "unknown option: --bogus"},
        {{"-x"}, "unknown option: -x"},
        {{"-sx"}, "unknown option: -x"},
        {{"--stay", "-zs"}, "unknown option: -z"},
        {{"--app-id"}, "--app-id needs a value"},
        {{"--service", "-a"}, "-a needs a value"},
        {{"-sa"}, "-a needs a value"},
        {{"--app-id", ""}, "--app-id must not be empty"},
        {{"--app-id="}, "--app-id must not be empty"},
        {{"--log-level", "loud"}, "--log-level needs a number from 0 to 1000, not loud"},
        {{"--log-level=-1"}, "--log-level needs a number from 0 to 1000, not -1"},
        {{"--service=1"}, "--service takes no value"},
        {{"--stay=yes"}, "--stay takes no value"},
        {{"--serv"}, "ambiguous option: --serv"},
        {{"--applet"}, "ambiguous option: --applet"},
        {{"positional"}, "unknown option: positional"},
        {{"--", "--stay"}, "unknown option: --stay"},
        // The first fault is the one told, even before --help.
        {{"--bogus", "--help"}, "unknown option: --bogus"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        const OptionsResult result = parseHostOptions(c.arguments);
        // A failed parse gives no options at all, not those read before the fault.
        EXPECT_FALSE(result.options.has_value());
        EXPECT_EQ(result.error, c.reason);
    }
}

TEST(HostOptionsTest, StartupDocumentCarriesTheIdentityEscaped) {
    // The id, applet id and folder together hold the five characters XML escapes: ampersand,
    // double quote, angle brackets and apostrophe.
    const OptionsResult result = parseHostOptions(
        {"--app-id", "a&b\"c", "--service", "--applet-id", "<id>", "--applet-version", "2",
         "--applet-instance", "5", "--high-dpi", "--log-level", "10", "--stay", "--trellis-log"});
    ASSERT_TRUE(result.options.has_value()) << result.error;
    EXPECT_EQ(result.options->logLevel, 10);
    EXPECT_TRUE(result.options->stay);
    EXPECT_TRUE(result.options->trellisLog);
    // No --applet-dir was given, so the folder passed as second argument becomes appletDIR. The
    // log and stay options checked above leave no trace in the document.
    EXPECT_EQ(
        startupDocument(*result.options, "/lib's"),
        "<CommandLineArguments ApplicationID=\"a&amp;b&quot;c\" IsServiceInstance=\"1\">"
        "<appletID>&lt;id&gt;</appletID><appletVersion>2</appletVersion><appletInstanceID>5</appletInstanceID>"
        "<appletDIR>/lib&apos;s</appletDIR><isHighDPI>1</isHighDPI></CommandLineArguments>");
    // With no arguments the parse succeeds, and the document shows the default of each identity
    // field. A changed default has to be changed here too.
    const OptionsResult defaults = parseHostOptions({});
    ASSERT_TRUE(defaults.options.has_value());
    EXPECT_EQ(
        startupDocument(*defaults.options, "/x"),
        "<CommandLineArguments ApplicationID=\"vtsc.trellis.host\" IsServiceInstance=\"0\">"
        "<appletID>VTSC.Trellis</appletID><appletVersion>1.0.0.0</appletVersion>"
        "<appletInstanceID>1</appletInstanceID><appletDIR>/x</appletDIR><isHighDPI>0</isHighDPI>"
        "</CommandLineArguments>");
}

// The program: what it prints for each spelling, and its exit status. No
// bus is reachable, so initialize fails (exit 1) after printing the start-up
// document, which shows what the options made of it.
class HostCommandLineTest : public ::testing::Test {
protected:
    // The folder serves as TMPDIR for the program, so its temporary files go away with it in
    // TearDown. An empty path means it could not be made.
    void SetUp() override {
        scratch = trellis::test::makeScratchFolder("trellis-host-options-");
        ASSERT_FALSE(scratch.empty());
    }
    void TearDown() override { trellis::test::removeFolderTree(scratch); }

    struct Run {
        int status;
        std::string output;
        std::string errors;
    };
    // Runs the program to its end and returns what it left. A start that fails gives status -1,
    // which none of the expected statuses equals.
    Run run(const Words& arguments) {
        Words argv{TRELLIS_HOST};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        // The bus address names a socket that nothing creates in the new folder, so connecting
        // fails whatever session bus the machine has.
        auto child = trellis::test::ChildProcess::start(argv, {{"DBUS_SESSION_BUS_ADDRESS",
                                                                "unix:path=" + scratch + "/no-bus"},
                                                               {"TMPDIR", scratch}});
        if (!child) return {-1, "", "cannot start"};
        // The program reads commands from its input, so closing it keeps a run that gets that far
        // from waiting for more.
        child->closeInput();
        const int status = child->wait(std::chrono::seconds(20));
        // Both texts are taken after the wait, since the program may still be printing before it.
        return {status, child->output(), child->errors()};
    }
    std::string scratch;
};

TEST_F(HostCommandLineTest, AcceptedSpellingsGiveTheSameRunAndBadOnesOneLineAndStatusTwo) {
    const Run canonical = run({"--service", "--app-id", "vtsc.a", "--name", "n"});
    EXPECT_EQ(canonical.status, 1) << canonical.errors;
    // rfind with position 0 matches only at the start, so the result 0 means the output begins
    // with this text. The name given by --name stands in the brackets.
    EXPECT_EQ(canonical.output.rfind("[n] initialize \"<CommandLineArguments "
                                     "ApplicationID=\\\"vtsc.a\\\" IsServiceInstance=\\\"1\\\">",
                                     0),
              0u)
        << canonical.output;
    // "--app-" is still a unique prefix of --app-id, because the --applet options differ from it
    // at the next letter. "--na" stands for --name in the same way.
    for (const Words& spelling :
         {Words{"-s", "-a", "vtsc.a", "--name=n"}, Words{"-sa", "vtsc.a", "--name", "n"},
          Words{"--name=n", "-savtsc.a", "--"}, Words{"--service", "--app-=vtsc.a", "--na", "n"}}) {
        SCOPED_TRACE(::testing::PrintToString(spelling));
        const Run same = run(spelling);
        EXPECT_EQ(same.status, canonical.status);
        // The whole output is compared, so a spelling that altered any later line would fail too,
        // not just one that changed the document.
        EXPECT_EQ(same.output, canonical.output);
    }
    const Run help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.output.rfind("usage: trellis-host [options]\n", 0), 0u) << help.output;
    EXPECT_EQ(run({"-h"}).output, help.output);

    for (const auto& [arguments, reason] :
         std::vector<std::pair<Words, std::string>>{{{"--bogus"}, "unknown option: --bogus"},
                                                    {{"-sa"}, "-a needs a value"},
                                                    {{"--serv"}, "ambiguous option: --serv"},
                                                    {{"--stay=1"}, "--stay takes no value"},
                                                    {{"--", "x"}, "unknown option: x"}}) {
        SCOPED_TRACE(reason);
        const Run bad = run(arguments);
        EXPECT_EQ(bad.status, 2);
        // Empty output shows that the options are refused before initialize is announced, as that
        // line would be printed here.
        EXPECT_EQ(bad.output, "");
        EXPECT_EQ(bad.errors, "trellis-host: " + reason +
                                  "\nTry 'trellis-host --help' for more information.\n");
    }
}

}  // namespace
}  // namespace trellis
