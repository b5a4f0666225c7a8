// The programs' manual pages and bash completion: every option and command
// that --help lists is in both, each page renders without a warning from
// man and groff, and the completion offers what a user at the prompt
// expects. Built pages from the build folder, sources from the tree.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/install/install_test_support.h"

namespace trellis::test {
namespace {

// Holds the programs' documentation against the programs themselves. A table names each program
// with its sources, built manual page and completion script, and the tests walk over it or pick an
// entry by position. The options come from running the program with --help; the manual is searched
// as text, rendered by man and read by lexgrog; the completion is searched as text and also run in
// a real bash, which is given the words a user would have typed. The tests share no state, and
// each run starts its own processes.
struct Program {
    const char* name;
    std::string binary;
    std::string manualSource;  // the scdoc text
    std::string manualPage;    // the built roff, gzip'd
    std::string completion;
    const char* completionFunction;
};

// The order is part of the contract: tests below take trellis-host, kestrel and trellis-log as
// entries 0, 1 and 2, so a new program belongs at the end.
std::vector<Program> programs() {
    return {
        {"trellis-host", TRELLIS_HOST, TRELLIS_SOURCE_DIR "/host/trellis-host.1.scd",
         TRELLIS_BUILD_DIR "/man/trellis-host.1.gz",
         TRELLIS_SOURCE_DIR "/host/trellis-host.bash-completion", "_trellis_host"},
        {"kestrel", KESTREL_TOOL, TRELLIS_SOURCE_DIR "/kestrel/tool/kestrel.1.scd",
         TRELLIS_BUILD_DIR "/man/kestrel.1.gz",
         TRELLIS_SOURCE_DIR "/kestrel/tool/kestrel.bash-completion", "_kestrel"},
        {"trellis-log", TRELLIS_LOG, TRELLIS_SOURCE_DIR "/tools/trellis-log/trellis-log.1.scd",
         TRELLIS_BUILD_DIR "/man/trellis-log.1.gz",
         TRELLIS_SOURCE_DIR "/tools/trellis-log/trellis-log.bash-completion", "_trellis_log"},
    };
}

// A file that cannot be opened gives an empty string and no error; the searches in the callers
// then fail, since nothing is found in it.
std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::set<std::string> optionsOf(const std::string& text) {
    // The last character has to be a letter, so from "--log-level=N" this takes "--log-level",
    // without the sign or the value. Digits and capitals are not matched; an option that has them
    // would be cut short or missed.
    static const std::regex option("--[a-z][a-z-]*[a-z]");
    std::set<std::string> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), option);
         it != std::sregex_iterator(); ++it) {
        found.insert(it->str());
    }
    return found;
}

// What the completion function offers for the words typed so far (the last
// one being completed).
std::vector<std::string> completions(const Program& program,
                                     const std::vector<std::string>& words) {
    std::string array;
    // An empty word becomes '' and still counts as an element, which is how a cursor after a blank
    // is expressed: {"kestrel", ""} gives two words with COMP_CWORD 1. A word must not contain a
    // single quotation mark, as that would end the quoting.
    for (const std::string& word : words) array += " '" + word + "'";
    // The word after the script becomes $0 and the completion file $1. The function is called as
    // bash would call it on the Tab key: it reads COMP_WORDS and COMP_CWORD and leaves its offers
    // in COMPREPLY, printed here one per line.
    const RunResult run = runToEnd(
        {"/bin/bash", "--norc", "-c",
         "source \"$1\"; COMP_WORDS=(" + array + "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); " +
             program.completionFunction + "; printf '%s\\n' \"${COMPREPLY[@]}\"",
         "bash", program.completion});
    std::vector<std::string> offered;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
        // With an empty COMPREPLY printf still prints one empty line; dropping it makes "nothing
        // offered" an empty vector. Error messages of bash are in the output too and would count
        // as offers, so a broken script fails the comparison.
        if (!line.empty()) offered.push_back(line);
    }
    return offered;
}

TEST(ProgramDocsTest, EveryOptionOfTheHelpIsInTheManualPageAndTheCompletion) {
    for (const Program& program : programs()) {
        SCOPED_TRACE(program.name);
        const RunResult help = runToEnd({program.binary, "--help"});
        ASSERT_EQ(help.status, 0) << help.output;
        const std::set<std::string> options = optionsOf(help.output);
        // Guards against a loop over nothing: if the help's format changed and the pattern found
        // no options, the checks below would pass without having checked one.
        ASSERT_GT(options.size(), 3u) << help.output;
        const std::string manual = fileText(program.manualSource);
        const std::string completion = fileText(program.completion);
        for (const std::string& option : options) {
            // Asterisks mark bold text in scdoc. Searching with both of them keeps
            // "--service-app-id" from counting as a mention of "--service".
            EXPECT_NE(manual.find("*" + option + "*"), std::string::npos)
                << option << " is not in the manual page";
            // Needs a blank, quotation mark or newline after the option, for the same reason.
            // Options consist of letters and hyphens, so they can go into the pattern unescaped.
            EXPECT_TRUE(std::regex_search(completion, std::regex("[ '\"]" + option + "[ '\"\n]")))
                << option << " is not in the completion";
        }
    }
}

TEST(ProgramDocsTest, EveryKestrelCommandIsInTheManualPageAndTheCompletion) {
    const Program kestrel = programs()[1];
    const std::string manual = fileText(kestrel.manualSource);
    const std::vector<std::string> offered = completions(kestrel, {"kestrel", ""});
    // Written out by hand, unlike the options, which are read from the help: a new command has to
    // be added here to be checked.
    for (const char* command : {"listen", "send", "register", "unregister", "feature", "installed",
                                "running", "path", "pid", "launch", "monitor", "who"}) {
        EXPECT_NE(manual.find(std::string("*") + command + "*"), std::string::npos) << command;
        EXPECT_NE(std::find(offered.begin(), offered.end(), command), offered.end()) << command;
    }
}

TEST(ProgramDocsTest, ManualPagesRenderWithoutWarnings) {
    for (const Program& program : programs()) {
        SCOPED_TRACE(program.name);
        // A fixed locale and width keep the text the same on any machine. MAN_KEEP_STDERR makes
        // man pass on the formatter's messages, which it otherwise drops when its output is not a
        // terminal.
        const Environment environment{{"LC_ALL", "C.UTF-8"},
                                      {"MANWIDTH", "80"},
                                      {"MAN_KEEP_STDERR", "1"}};
        // The order of the redirections matters: standard error first goes to where standard
        // output points, and then standard output is thrown away. What is left is the warnings
        // without the page.
        const RunResult rendered =
            runShell("man --warnings -l '" + program.manualPage + "' 2>&1 >/dev/null", environment);
        EXPECT_EQ(rendered.status, 0) << rendered.output;
        EXPECT_EQ(rendered.output, "") << "man and groff have remarks";
        // col -b removes the backspace sequences that stand for bold and underlined text; with
        // them in place the plain heading would not be found.
        const RunResult text =
            runShell("man -l '" + program.manualPage + "' | col -b", environment);
        EXPECT_NE(text.output.find("NAME\n       " + std::string(program.name) + " - "),
                  std::string::npos)
            << text.output.substr(0, 400);
        // What mandb reads for whatis and apropos.
        const RunResult whatis = runToEnd({"/usr/bin/lexgrog", program.manualPage});
        EXPECT_EQ(whatis.status, 0) << whatis.output;
        EXPECT_NE(whatis.output.find(std::string("\"") + program.name + " - "), std::string::npos)
            << whatis.output;
    }
}

TEST(ProgramDocsTest, CompletionOffersOptionsCommandsAndValues) {
    // Named copies and not temporaries, because the cases below hold references to them.
    const Program host = programs()[0];
    const Program kestrel = programs()[1];
    const Program reader = programs()[2];
    using Words = std::vector<std::string>;
    // The last of the words is the one being completed, and the offers are compared in order. An
    // "=" as a word of its own is what bash makes of "--log-level=4" when "=" is among its word
    // breaks; cases such as "--level=w" cover a shell where it is not, and there the offers repeat
    // the option.
    const struct {
        const Program& program;
        Words words;
        Words offered;
    } cases[] = {
        {host, {"trellis-host", "--ser"}, {"--service", "--service-app-id"}},
        {host, {"trellis-host", "--service", "--st"}, {"--stay"}},
        {host, {"trellis-host", "--log-level", ""}, {"10", "20", "30", "40", "50", "60", "70"}},
        {host, {"trellis-host", "--app-id", ""}, {}},
        {host, {"trellis-host", "-"}, {"-a", "-s", "-f", "-h"}},
        {host, {"trellis-host", "--log-level", "=", "4"}, {"40"}},
        {host, {"trellis-host", "-a", ""}, {}},
        {kestrel, {"kestrel", "--ap"}, {"--app-id", "--app-version"}},
        {kestrel, {"kestrel", "--app-id", ""}, {}},
        {kestrel, {"kestrel", "--app-id", "vtsc.x", "mo"}, {"monitor"}},
        {kestrel, {"kestrel", "--app-version", "2", "wh"}, {"who"}},
        {kestrel,
         {"kestrel", "send", "--"},
         {"--to", "--broadcast", "--raw", "--skip-forward", "--repeat"}},
        {kestrel,
         {"kestrel", "--verbose", "monitor", "--"},
         {"--count", "--timeout", "--json", "--time", "--from", "--to", "--kind"}},
        {kestrel, {"kestrel", "launch", "--f"}, {"--focus"}},
        {kestrel, {"kestrel", "running", ""}, {}},
        {reader, {"trellis-log", "--fo"}, {"--follow"}},
        {reader, {"trellis-log", "--level", "W"}, {"WARN"}},
        {reader, {"trellis-log", "-p", ""}, {"TRACE", "DEBUG", "INFO",    "WARN",  "ERROR", "FATAL",
                                             "NONE",  "ALL",   "trace",   "debug", "info",  "warn",
                                             "error", "fatal", "none",    "all",   "emerg", "alert",
                                             "crit",  "err",   "warning", "notice"}},
        {reader, {"trellis-log", "--level=w"}, {"--level=warn", "--level=warning"}},
        {reader, {"trellis-log", "--level", "=", "E"}, {"ERROR"}},
        {reader, {"trellis-log", "--output", ""}, {"text", "short", "cat", "json", "json-pretty"}},
        {reader,
         {
             "trellis-log",
             "--case-sensitive=",
         },
         {"--case-sensitive=yes", "--case-sensitive=no"}},
        {reader, {"trellis-log", "--since", "y"}, {"yesterday"}},
        {reader, {"trellis-log", "--l"}, {"--lines", "--level"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        EXPECT_EQ(completions(c.program, c.words), c.offered);
    }
}

}  // namespace
}  // namespace trellis::test
