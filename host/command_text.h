// Commands and texts as trellis-host prints them: one line, every field and
// flag of a CommandArgs block, texts quoted as util/quoted_text.h does (the
// reversible escape of control characters and backslashes, and \" for a
// double quote).
// Stateless, any thread.
#pragma once

#include <string>

#include "trellis/trellis_host.h"
#include "util/quoted_text.h"

namespace trellis {

// The block's version, then its fields as its version holds them, message
// first and requestID before xmlData: a field of a later version than the
// block's is left out; a null text prints as null.
std::string describeCommand(const CommandArgs& args);

}  // namespace trellis
