// Splitting command lines into arguments, without a shell, by two sets of
// rules. Used by the messaging library's launchApp, the kestrel tool's and
// trellis-host's command lines; stateless, any thread.
//
// A launch command line (splitCommandLine), as a POSIX shell splits words,
// with no expansion of any kind ($, ~, globs and the like stay as written):
//   - unquoted blanks (space, tab, newline) separate arguments;
//   - '...' keeps everything inside literally;
//   - "..." keeps everything inside, except that a backslash before " \ $ `
//     stands for that character (before anything else it stays a backslash);
//   - outside quotes a backslash makes the next character literal;
//   - quoted and unquoted parts next to each other form one argument, so ""
//     is an empty argument;
//   - an unterminated quote or a trailing lone backslash rejects the line.
//
// The Exec key of a desktop entry (splitExec), quoted as freedesktop.org's
// desktop entry format has it: blanks separate, "..." quotes with the same
// backslash escapes, nothing else is special.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace trellis {

std::optional<std::vector<std::string>> splitCommandLine(const std::string& commandLine);

// One Exec argument and whether any part of it was quoted (field codes are
// only recognised in unquoted arguments).
struct ExecArgument {
    std::string text;
    bool quoted = false;
};

std::optional<std::vector<ExecArgument>> splitExec(const std::string& exec);

}  // namespace trellis
