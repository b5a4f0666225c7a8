// The word-splitting rules of launchApp: the launch command line and Exec.
#include "util/command_line.h"

#include <gtest/gtest.h>

namespace trellis {
namespace {

using Words = std::vector<std::string>;

TEST(CommandLineTest, SplitsLikeAShellWithoutExpanding) {
    const struct {
        const char* line;
        Words words;
    } cases[] = {
        {"", {}},
        {"  \t ", {}},
        {"a b\tc\nd", {"a", "b", "c", "d"}},
        {"  lead  trail  ", {"lead", "trail"}},
        {"'a b' \"c d\"", {"a b", "c d"}},
        {"''", {""}},
        {"a\"\"b", {"ab"}},
        {"'a\\b'", {"a\\b"}},  // no escapes inside single quotes
        {"pre'mid dle'post", {"premid dlepost"}},
        {"\"q\\\" \\\\ \\$ \\` \\n\"", {"q\" \\ $ ` \\n"}},  // \n is no escape inside "..."
        {"a\\ b \\'c", {"a b", "'c"}},
        {"$HOME ~ *.txt `cmd` ; | &", {"$HOME", "~", "*.txt", "`cmd`", ";", "|", "&"}},
        {"--file=/tmp/x y", {"--file=/tmp/x", "y"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto words = splitCommandLine(c.line);
        ASSERT_TRUE(words.has_value());
        EXPECT_EQ(*words, c.words);
    }
}

TEST(CommandLineTest, RejectsUnterminatedQuotesAndEscapes) {
    for (const char* line : {"'open", "\"open", "a \"b", "trailing\\", "\"esc\\\""}) {
        SCOPED_TRACE(line);
        EXPECT_FALSE(splitCommandLine(line).has_value());
    }
}

TEST(CommandLineTest, SplitsExecByTheDesktopEntryRules) {
    const auto arguments = splitExec("/usr/bin/app --name \"two words\" %U 'single' \"%f\"");
    ASSERT_TRUE(arguments.has_value());
    ASSERT_EQ(arguments->size(), 6u);
    EXPECT_EQ((*arguments)[2].text, "two words");
    EXPECT_TRUE((*arguments)[2].quoted);
    EXPECT_EQ((*arguments)[3].text, "%U");
    EXPECT_FALSE((*arguments)[3].quoted);
    EXPECT_EQ((*arguments)[4].text, "'single'");  // single quotes mean nothing in Exec
    EXPECT_EQ((*arguments)[5].text, "%f");
    EXPECT_TRUE((*arguments)[5].quoted);
    EXPECT_FALSE(splitExec("app \"open").has_value());
}

}  // namespace
}  // namespace trellis
