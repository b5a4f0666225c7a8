// What the log reader's tests share: the messages of what trellis-log
// printed, and a roll of a test's log through the real roller. One thread.
#pragma once

#include <string>
#include <vector>

#include "logging/log_env.h"

namespace brio::test {

// The messages of the record lines in `output` (text lines ended by "\n"),
// in order; a line that is no record line stands as it is.
std::vector<std::string> messagesOf(const std::string& output);

// Rolls the log at `logPath` on `env` as the file target does when the log
// has reached its limit: copied to its dated name, emptied in place. Fails
// the test when no roll happened.
void rollLog(LogEnv& env, const std::string& logPath);

}  // namespace brio::test
