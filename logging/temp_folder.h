// The user's temporary folder as the log file target sees it: $TMPDIR when it
// holds an absolute path, else /tmp, always ending in "/". Read afresh on
// every call; any thread.
#pragma once

#include <string>

namespace brio {

// False, `folder` untouched, when the folder's name is not valid UTF-8 (it
// could not name the same folder again after the conversion to UTF-16).
bool temporaryFolder(std::u16string& folder);

}  // namespace brio
