// The kestrel tool's command line: what it accepts, that every GNU spelling
// of the same options gives the same result, and the one-line errors.
#include "kestrel/tool/tool_options.h"

#include <gtest/gtest.h>

#include <sstream>

namespace kestrel {
namespace {

using Words = std::vector<std::string>;

// Every field a spelling can set, as one text: equal texts, equal options.
std::string summary(const Options& o) {
    // Each field carries a label, so a mismatch shows which option differs. A field of Options
    // that is not printed here can differ between two spellings without failing the test that
    // compares them, so new fields belong here too.
    std::ostringstream out;
    // The semicolon after each item keeps lists apart: one item ab gives [ab;], two items a and b
    // give [a;b;], and one empty item gives [;] rather than [].
    auto list = [&](const char* name, const std::vector<std::string>& items) {
        out << name << "=[";
        for (const std::string& item : items) out << item << ";";
        out << "] ";
    };
    // An absent --to prints as (none), so it differs from --to with an empty value.
    // appVersionGiven is printed beside the version for the same reason: an empty version may have
    // been given or not.
    out << "appID=" << o.appID << " appVersion=" << o.appVersion << "/" << o.appVersionGiven
        << " verbose=" << o.verbose << " help=" << o.showHelp << " version=" << o.showVersion
        << " command=" << o.command << " to=" << o.to.value_or("(none)")
        << " broadcast=" << o.broadcast << " raw=" << o.raw << " skip=" << o.skipForward
        << " repeat=" << o.repeat << " answer=" << o.answerFeatures << " count=" << o.count
        << " timeout=" << o.timeoutSec << " commands=" << o.commands << " requestID=" << o.requestID
        << " json=" << o.json << " time=" << static_cast<int>(o.timeFormat) << " kinds=" << o.kinds
        << " focus=" << o.focus << " ";
    list("register", o.registerTypes);
    list("from", o.fromIDs);
    list("toIDs", o.toIDs);
    list("arguments", o.arguments);
    return out.str();
}

TEST(ToolOptionsTest, ReadsTheCommandAndItsOptions) {
    // Identity options stand before the command and the command's own options after it; --app-id
    // after listen is an error in the table of bad command lines.
    const ParseResult result =
        parseOptions({"--app-id", "vtsc.a", "--app-version", "2", "listen", "--register", "t.one",
                      "--register", "t.two", "--count", "3", "--timeout", "1.5", "--commands"});
    ASSERT_TRUE(result.options.has_value()) << result.error;
    EXPECT_EQ(result.options->appID, "vtsc.a");
    EXPECT_EQ(result.options->appVersion, "2");
    EXPECT_TRUE(result.options->appVersionGiven);
    EXPECT_TRUE(result.warnings.empty());
    EXPECT_EQ(result.options->command, "listen");
    // Repeating the option adds to the list in the order given.
    EXPECT_EQ(result.options->registerTypes, (Words{"t.one", "t.two"}));
    EXPECT_EQ(result.options->count, 3);
    EXPECT_DOUBLE_EQ(result.options->timeoutSec, 1.5);
    EXPECT_TRUE(result.options->commands);

    const ParseResult send =
        parseOptions({"send", "--to", "", "--raw", "name", "payload with spaces"});
    ASSERT_TRUE(send.options.has_value()) << send.error;
    // An empty value still counts as given, so the optional holds an empty string instead of being
    // unset.
    EXPECT_EQ(send.options->to, std::optional<std::string>(""));
    // The words arrive already split, so the payload's spaces do not divide it.
    EXPECT_EQ(send.options->arguments, (Words{"name", "payload with spaces"}));

    const ParseResult monitor =
        parseOptions({"monitor", "--time=relative", "--from", "a", "--from", "b", "--to", "c",
                      "--kind", "deliver,activate", "-k", "forward", "t.*", "x"});
    ASSERT_TRUE(monitor.options.has_value()) << monitor.error;
    EXPECT_EQ(monitor.options->timeFormat, TimeFormat::Relative);
    EXPECT_EQ(monitor.options->fromIDs, (Words{"a", "b"}));
    // For monitor, --to fills the list toIDs and leaves the single to unset; the send command
    // above uses the same option to set to.
    EXPECT_EQ(monitor.options->toIDs, (Words{"c"}));
    EXPECT_FALSE(monitor.options->to.has_value());
    // The comma list and the later -k add up: deliver and activate from the first, forward from
    // the second. A later use does not replace an earlier one.
    EXPECT_EQ(monitor.options->kinds, kKindDeliver | kKindActivate | kKindForward);
    EXPECT_EQ(monitor.options->arguments, (Words{"t.*", "x"}));
}

// Each row: spellings that must mean the same, as getopt_long reads them
// (--opt=value, --opt value, abbreviations, bundled short options, options
// after arguments, "--" before an argument that starts with a dash).
TEST(ToolOptionsTest, EverySpellingOfTheSameOptionsGivesTheSameResult) {
    // The first spelling of a group is the reference. In -jc2 the j takes no value, so c follows
    // in the same word and takes the rest, 2, as its value. The group with --version 2.0 equals
    // --app-version 2.0 in its options only: the old form also gives a warning, which summary does
    // not cover.
    const std::vector<std::vector<Words>> groups = {
        {{"monitor", "--count", "5"},
         {"monitor", "--count=5"},
         {"monitor", "-c", "5"},
         {"monitor", "-c5"},
         {"monitor", "--cou=5"}},
        {{"monitor", "-j", "-c", "2", "-t", "1.5"},
         {"monitor", "-jc2", "-t1.5"},
         {"monitor", "--json", "--count=2", "--timeout", "1.5"},
         {"monitor", "--timeout=1.5", "-jc", "2"}},
        {{"monitor", "--from", "a", "t.*", "--to=b", "--kind", "deliver,forward"},
         {"monitor", "t.*", "--kind=deliver", "-k", "forward", "--from=a", "--to", "b"},
         {"monitor", "--to", "b", "--from", "a", "-kdeliver,forward", "--", "t.*"}},
        {{"monitor", "--time", "none"}, {"monitor", "--time=none"}},
        {{"send", "--to", "x", "--", "t", "-p"},
         {"send", "--to=x", "--", "t", "-p"},
         {"send", "t", "--to", "x", "--", "-p"}},
        {{"send", "-b", "-r", "t"},
         {"send", "-br", "t"},
         {"send", "--broadcast", "--raw", "t"},
         {"send", "t", "--raw", "--broad"}},
        {{"--app-id", "a", "-v", "who", "--json"},
         {"--app-id=a", "--verbose", "who", "-j"},
         {"-v", "--app-id", "a", "who", "--json"},
         {"--verb", "--app-id", "a", "--", "who", "-j"}},
        {{"--version", "2.0", "send", "t"},
         {"--app-version", "2.0", "send", "t"},
         {"--app-version=2.0", "send", "t"}},
        {{"--app-id", "vtsc.a", "--app-version", "2", "listen", "--register", "t.one", "--register",
          "t.two", "--count", "3", "--timeout", "1.5", "--commands"},
         {"--app-id=vtsc.a", "--app-version=2", "listen", "--register=t.one", "--count=3",
          "--register", "t.two", "-t1.5", "--commands"}},
        {{"routes", "--to", "vtsc.s", "-j", "t.a"}, {"routes", "t.a", "--json", "--to=vtsc.s"}},
        {{"launch", "--focus", "-j", "app", "--", "--page 2"},
         {"launch", "app", "-fj", "--", "--page 2"},
         {"launch", "-fj", "--", "app", "--page 2"}},
        {{"--help"}, {"-h"}, {"-vh"}},
    };
    for (const auto& group : groups) {
        const ParseResult first = parseOptions(group.front());
        ASSERT_TRUE(first.options.has_value())
            << ::testing::PrintToString(group.front()) << ": " << first.error;
        for (const Words& spelling : group) {
            SCOPED_TRACE(::testing::PrintToString(spelling));
            const ParseResult result = parseOptions(spelling);
            ASSERT_TRUE(result.options.has_value()) << result.error;
            // A copy of the reference, so that one field can be adjusted for this spelling alone.
            // Taking verbose from the result leaves that field out of the comparison in every
            // group, not just in the help group.
            Options expected = *first.options;
            expected.verbose = result.options->verbose;  // "-vh" and "-h" differ only there
            EXPECT_EQ(summary(*result.options), summary(expected));
        }
    }
}

TEST(ToolOptionsTest, HelpIsAskedBeforeOrAfterTheCommand) {
    // send alone is refused for its argument count, yet send --help succeeds, so a request for
    // help must win over that check.
    for (const Words& words : std::vector<Words>{
             {"--help"}, {"send", "--help"}, {"monitor", "-h"}, {"--app-id", "x", "who", "-h"}}) {
        SCOPED_TRACE(::testing::PrintToString(words));
        const ParseResult result = parseOptions(words);
        ASSERT_TRUE(result.options.has_value()) << result.error;
        EXPECT_TRUE(result.options->showHelp);
    }
    // After "--" it is an argument.
    const ParseResult payload = parseOptions({"send", "t", "--", "--help"});
    ASSERT_TRUE(payload.options.has_value()) << payload.error;
    EXPECT_FALSE(payload.options->showHelp);
    // The -- itself is dropped and what follows is kept as it stands.
    EXPECT_EQ(payload.options->arguments, (Words{"t", "--help"}));
}

// --version prints the program's version; the old "--version V" still sets
// the message version, with a warning.
TEST(ToolOptionsTest, VersionAloneAsksForTheProgramsVersionAndTheOldFormStillWorks) {
    // What follows --version decides its meaning. Nothing, a command or another option leaves it a
    // request for the program's version; 2.0 is taken as the message version, and listen is then
    // the command.
    const struct {
        Words arguments;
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
            // The text names the replacement together with the user's own value. 2.0 can be fixed
            // here because one row alone warns.
            EXPECT_NE(result.warnings[0].find("use --app-version 2.0"), std::string::npos);
        }
    }
}

// The error is one line in getopt's wording, naming the option or word.
TEST(ToolOptionsTest, BadCommandLinesAreOneLineErrorsNamingTheOption) {
    // --repeat takes -2 as its value although it starts with a dash, so the complaint is about the
    // number, not an unknown option. An abbreviation that fits several options is refused with the
    // candidates: --app fits two before the command, --t fits three after monitor. --version 2.0
    // on its own uses up 2.0 as the message version, which leaves no command. inf is refused
    // although C's number parsing would accept it.
    const struct {
        Words arguments;
        const char* error;
    } cases[] = {
        {{}, "no command given"},
        {{"--app-id"}, "option '--app-id' requires an argument"},
        {{"--loud", "who"}, "unrecognized option '--loud'"},
        {{"-x", "who"}, "invalid option -- 'x'"},
        {{"--app", "x", "who"},
         "option '--app' is ambiguous; possibilities: '--app-id' '--app-version'"},
        {{"shout"}, "unknown command 'shout'"},
        {{"quit"}, "unknown command 'quit'"},  // a command of --commands only
        {{"send"}, "wrong number of arguments for send"},
        {{"send", "a", "b", "c"}, "wrong number of arguments for send"},
        {{"listen", "extra"}, "wrong number of arguments for listen"},
        {{"register"}, "wrong number of arguments for register"},
        {{"send", "--repeat", "-2", "t"}, "option '--repeat' needs a whole number, not '-2'"},
        {{"send", "--repeat=x", "t"}, "option '--repeat' needs a whole number, not 'x'"},
        {{"listen", "--timeout", "soon"},
         "option '--timeout' needs a number of seconds, not 'soon'"},
        {{"listen", "-t", "inf"}, "option '--timeout' needs a number of seconds, not 'inf'"},
        {{"listen", "--loud"}, "unrecognized option '--loud'"},
        {{"listen", "--app-id", "x"}, "unrecognized option '--app-id'"},  // identity comes first
        {{"send", "--raw=yes", "t"}, "option '--raw' doesn't allow an argument"},
        {{"send", "--to"}, "option '--to' requires an argument"},
        {{"monitor", "-c"}, "option requires an argument -- 'c'"},
        {{"monitor", "-jx"}, "invalid option -- 'x'"},
        {{"monitor", "--json", "-xj"}, "invalid option -- 'x'"},
        {{"monitor", "--kind", "deliver,shout"},
         "option '--kind' needs deliver, broadcast, forward or activate, not 'deliver,shout'"},
        {{"monitor", "--kind="},
         "option '--kind' needs deliver, broadcast, forward or activate, not ''"},
        {{"monitor", "--time=utc"}, "option '--time' needs iso, relative or none, not 'utc'"},
        {{"monitor", "--t", "1"},
         "option '--t' is ambiguous; possibilities: '--timeout' '--time' '--to'"},
        {{"--app-version"}, "option '--app-version' requires an argument"},
        {{"--version", "2.0"}, "no command given"},
        {{"who", "extra"}, "wrong number of arguments for who"},
        {{"who", "--to", "x"}, "unrecognized option '--to'"},
        {{"routes", "a", "b"}, "wrong number of arguments for routes"},
        {{"explain"}, "wrong number of arguments for explain"},
        {{"explain", "--json", "t"}, "unrecognized option '--json'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        const ParseResult result = parseOptions(c.arguments);
        EXPECT_FALSE(result.options.has_value());
        // Compared whole, so a program name in front or a trailing newline would fail.
        EXPECT_EQ(result.error, c.error);
    }
}

TEST(ToolOptionsTest, CommandsReadWhileListeningKeepTheListenersIdentityAndForm) {
    // Stands for the listener's own options. A line read while listening starts from them and
    // changes only what its words set.
    Options base;
    base.appID = "vtsc.listener";
    base.json = true;
    // The single quotes are removed and hold the text together, while the double quotes inside
    // them stay: the payload arrives as one argument.
    const ParseResult result = parseCommandLine("send --to vtsc.b t.x '<a b=\"1\"/>'", base);
    ASSERT_TRUE(result.options.has_value()) << result.error;
    EXPECT_EQ(result.options->appID, "vtsc.listener");
    EXPECT_TRUE(result.options->json);
    EXPECT_EQ(result.options->arguments, (Words{"t.x", "<a b=\"1\"/>"}));
    // Accepted here, but an unknown command on the program's own command line.
    EXPECT_EQ(parseCommandLine("quit", base).options->command, "quit");
    EXPECT_EQ(parseCommandLine("send 'open", base).error, "unterminated quote or escape");
    // The first word of a line must be a command, so an identity option in that place is read as a
    // command name and the listener's identity stays.
    EXPECT_EQ(parseCommandLine("--app-id other send t", base).error, "unknown command '--app-id'");
    EXPECT_EQ(parseCommandLine("send --loud t", base).error, "unrecognized option '--loud'");
    // getopt_long starts afresh for each line.
    EXPECT_TRUE(parseCommandLine("send -r t", base).options->raw);
    // Raw must come from base again, where it is unset; the -r of the line before must not linger.
    EXPECT_FALSE(parseCommandLine("send t", base).options->raw);
}

}  // namespace
}  // namespace kestrel
