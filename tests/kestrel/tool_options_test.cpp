// The kestrel tool's command line: what it accepts and the errors it gives.
#include "kestrel/tool/tool_options.h"

#include <gtest/gtest.h>

namespace kestrel::tool {
namespace {

TEST(ToolOptionsTest, ReadsTheCommandAndItsOptions) {
    const ParseResult result =
        parseOptions({"--app-id", "vtsc.a", "--app-version", "2", "listen", "--register", "t.one",
                      "--register", "t.two", "--count", "3", "--timeout", "1.5", "--commands"});
    ASSERT_TRUE(result.options.has_value()) << result.error;
    EXPECT_EQ(result.options->appID, "vtsc.a");
    EXPECT_EQ(result.options->appVersion, "2");
    EXPECT_TRUE(result.options->appVersionGiven);
    EXPECT_TRUE(result.warnings.empty());
    EXPECT_EQ(result.options->command, "listen");
    EXPECT_EQ(result.options->registerTypes, (std::vector<std::string>{"t.one", "t.two"}));
    EXPECT_EQ(result.options->count, 3);
    EXPECT_DOUBLE_EQ(result.options->timeoutSec, 1.5);
    EXPECT_TRUE(result.options->commands);

    const ParseResult send =
        parseOptions({"send", "--to", "", "--raw", "name", "payload with spaces"});
    ASSERT_TRUE(send.options.has_value()) << send.error;
    EXPECT_EQ(send.options->to, std::optional<std::string>(""));
    EXPECT_EQ(send.options->arguments, (std::vector<std::string>{"name", "payload with spaces"}));
}

// --version prints the program's version; the old "--version V" still sets
// the message version, with a warning.
TEST(ToolOptionsTest, VersionAloneAsksForTheProgramsVersionAndTheOldFormStillWorks) {
    const struct {
        std::vector<std::string> arguments;
        bool showVersion;
        const char* appVersion;
        bool warned;
    } cases[] = {
        {{"--version"}, true, "", false},
        {{"--version", "listen"}, true, "", false},
        {{"--version", "--app-id", "x"}, true, "", false},
        {{"--app-id", "x", "--version", "send", "t"}, true, "", false},
        {{"--version", "2.0", "listen"}, false, "2.0", true},
        {{"--app-version", "1.5", "send", "t"}, false, "1.5", false},
        {{"--app-version", "", "send", "t"}, false, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        const ParseResult result = parseOptions(c.arguments);
        ASSERT_TRUE(result.options.has_value()) << result.error;
        EXPECT_EQ(result.options->showVersion, c.showVersion);
        EXPECT_EQ(result.options->appVersion, c.appVersion);
        EXPECT_EQ(result.warnings.size(), c.warned ? 1u : 0u);
        if (c.warned) {
            EXPECT_NE(result.warnings[0].find("use --app-version 2.0"), std::string::npos);
        }
    }
}

TEST(ToolOptionsTest, BadCommandLinesAreErrorsWithAReason) {
    const struct {
        std::vector<std::string> arguments;
        const char* reason;
    } cases[] = {
        {{}, "no command given"},
        {{"--app-id"}, "--app-id needs a value"},
        {{"shout"}, "unknown command or option: shout"},
        {{"send"}, "wrong number of arguments for send"},
        {{"send", "a", "b", "c"}, "wrong number of arguments for send"},
        {{"listen", "extra"}, "wrong number of arguments for listen"},
        {{"register"}, "wrong number of arguments for register"},
        {{"send", "--repeat", "-2", "t"}, "--repeat needs a whole number"},
        {{"listen", "--timeout", "soon"}, "--timeout needs a number of seconds"},
        {{"listen", "--loud"}, "unknown option: --loud"},
        {{"listen", "--app-id", "x"},
         "unknown option: --app-id"},  // identity comes before the command
        {{"--app-version"}, "--app-version needs a value"},
        {{"--version", "2.0"}, "no command given"},
        {{"monitor", "extra"}, "wrong number of arguments for monitor"},
        {{"who", "extra"}, "wrong number of arguments for who"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        const ParseResult result = parseOptions(c.arguments);
        EXPECT_FALSE(result.options.has_value());
        EXPECT_NE(result.error.find(c.reason), std::string::npos) << result.error;
    }
}

TEST(ToolOptionsTest, CommandsReadWhileListeningKeepTheListenersIdentity) {
    Options base;
    base.appID = "vtsc.listener";
    const ParseResult result = parseCommandLine("send --to vtsc.b t.x '<a b=\"1\"/>'", base);
    ASSERT_TRUE(result.options.has_value()) << result.error;
    EXPECT_EQ(result.options->appID, "vtsc.listener");
    EXPECT_EQ(result.options->arguments, (std::vector<std::string>{"t.x", "<a b=\"1\"/>"}));
    EXPECT_FALSE(parseCommandLine("send 'open", base).options.has_value());
    EXPECT_FALSE(parseCommandLine("--app-id other send t", base).options.has_value());
}

}  // namespace
}  // namespace kestrel::tool
