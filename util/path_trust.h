// Whether a file could be replaced by another user before it is used: the
// check that comes before a library is loaded from a folder. A file, and
// every folder on the way to it (before and after its links are resolved),
// must belong to this user or to root and be writable by no group and no
// other user; a root-owned folder with the sticky bit (such as /tmp) is
// safe, as no one can replace what another user put in it. The rule of ssh
// for its own files. Stateless, any thread.
#pragma once

#include <string>

#include "util/file_facts.h"

namespace trellis {

enum class PathTrust {
    Trusted,      // the file is there and only this user or root can replace it
    Missing,      // the file is not there, and nothing on the way is replaceable
    Replaceable,  // `culprit` could be replaced or changed by another user
};

struct PathTrustResult {
    PathTrust trust = PathTrust::Missing;
    std::u16string culprit;  // the first folder or file found replaceable, from "/" down
};

// The check of the file at `path` for the user `user`.
PathTrustResult checkPathTrust(const std::u16string& path, uint32_t user = effectiveUser());

// The rule for one existing file or folder: true when a user other than
// `user` and root could replace it or what is in it.
bool othersCouldReplace(const FileFacts& facts, uint32_t user);

}  // namespace trellis
