// The two word-splitting rules.
#include "util/command_line.h"

namespace trellis {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }
bool isDoubleQuoteEscapable(char c) { return c == '"' || c == '\\' || c == '$' || c == '`'; }

// Reads a double-quoted part starting after the opening quote; false when it
// never closes.
bool readDoubleQuoted(const std::string& text, std::size_t& i, std::string& out) {
    while (i < text.size()) {
        const char c = text[i++];
        if (c == '"') return true;
        // An escaped quote is consumed here and so does not close the part. Before other
        // characters the backslash is kept, and the next character is read as usual.
        if (c == '\\' && i < text.size() && isDoubleQuoteEscapable(text[i])) {
            out.push_back(text[i++]);
        } else {
            out.push_back(c);
        }
    }
    return false;
}

}  // namespace

std::optional<std::vector<std::string>> splitCommandLine(const std::string& commandLine) {
    std::vector<std::string> words;
    std::string word;
    // Kept apart from word.empty(), so that "" yields an empty argument while a run of blanks
    // yields none.
    bool inWord = false;
    std::size_t i = 0;
    while (i < commandLine.size()) {
        const char c = commandLine[i++];
        if (isBlank(c)) {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
            continue;
        }
        inWord = true;
        if (c == '\'') {
            // The search ignores backslashes, so a single quote cannot be escaped inside '...'.
            const std::size_t close = commandLine.find('\'', i);
            if (close == std::string::npos) return std::nullopt;
            word.append(commandLine, i, close - i);
            i = close + 1;
        } else if (c == '"') {
            if (!readDoubleQuoted(commandLine, i, word)) return std::nullopt;
        } else if (c == '\\') {
            if (i >= commandLine.size()) return std::nullopt;
            word.push_back(commandLine[i++]);
        } else {
            word.push_back(c);
        }
    }
    // The last word has no blank after it to push it.
    if (inWord) words.push_back(word);
    return words;
}

std::optional<std::vector<ExecArgument>> splitExec(const std::string& exec) {
    std::vector<ExecArgument> arguments;
    ExecArgument argument;
    bool inArgument = false;
    std::size_t i = 0;
    while (i < exec.size()) {
        const char c = exec[i++];
        if (isBlank(c)) {
            if (inArgument) arguments.push_back(argument);
            argument = ExecArgument();
            inArgument = false;
            continue;
        }
        inArgument = true;
        if (c == '"') {
            // Marks the whole argument, even when only a part of it stands in quotes.
            argument.quoted = true;
            if (!readDoubleQuoted(exec, i, argument.text)) return std::nullopt;
        } else {
            // Single quotes and backslashes outside double quotes land here as ordinary
            // characters, unlike in splitCommandLine.
            argument.text.push_back(c);
        }
    }
    if (inArgument) arguments.push_back(argument);
    return arguments;
}

}  // namespace trellis
