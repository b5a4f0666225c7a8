// The user's temporary folder as the own log sees it: $TMPDIR when it holds
// an absolute path, else /tmp, always ending in "/". Read afresh from the
// env's environment on every call.
#pragma once

#include <string>

#include "logging/log_env.h"

namespace brio {

// False, `folder` untouched, when the folder's name is not valid UTF-8 (it
// could not name the same folder again after the conversion to UTF-16).
bool temporaryFolder(LogEnv& env, std::u16string& folder);

}  // namespace brio
