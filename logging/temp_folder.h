// The user's temporary folder as the own log sees it, a folder of the user's
// own as each user has one on the system the log comes from: $TMPDIR when it
// holds an absolute path, taken as it stands; otherwise the first usable of
// $XDG_CACHE_HOME (when absolute) and $HOME/.cache (when HOME is absolute),
// created with mode 0700 when missing; /tmp only when neither is usable.
// Usable: a folder that this user owns and that is not a symbolic link (its
// parents are never created). Always ending in "/". Read afresh from the
// env on every call.
#pragma once

#include <string>

#include "logging/log_env.h"

namespace brio {

// False, `folder` untouched, when $TMPDIR names the folder but not in valid
// UTF-8 (it could not name the same folder again after the conversion to
// UTF-16). A cache folder whose name is not valid UTF-8 is not usable.
bool temporaryFolder(LogEnv& env, std::u16string& folder);

}  // namespace brio
