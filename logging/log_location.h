// Where the own log lives: "<temporary folder>Tessera/VTS/trellis.log", and
// the rolled copies beside it, "trellis <date> <time>.log". The file target
// places its log here and the log reader looks for it here, so both follow
// the one rule. Any thread that may use the env.
#pragma once

#include <string>
#include <vector>

#include "logging/log_env.h"

namespace brio {

inline constexpr char16_t kLogFolderBelowTemporary[] = u"Tessera/VTS";
inline constexpr char16_t kLogFileName[] = u"trellis.log";

// "<temporary folder>Tessera/VTS". Creates nothing. False, `folder`
// untouched, when the temporary folder cannot be read.
bool ownLogFolder(LogEnv& env, std::u16string& folder);

// "<temporary folder>Tessera/VTS/trellis.log". Creates nothing. False,
// `path` untouched, when the temporary folder cannot be read.
bool ownLogFile(LogEnv& env, std::u16string& path);

// The rolled copies and set-aside files of the log at `logPath` (named
// "<stem> yyyy-M-d HH-mm-ss<extension>" in its folder), oldest first by the
// time in their names; the live log itself is not among them.
std::vector<std::u16string> rolledLogFiles(LogEnv& env, const std::u16string& logPath);

}  // namespace brio
