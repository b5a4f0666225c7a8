// Whether a file could be replaced by another user before it is used: the
// check that comes before a library is loaded from a folder. The path is
// walked one name at a time from "/", each name opened by itself without
// following it; every folder on the way, every link met (and, under the same
// rule, every name its target leads through) and the file at the end must
// belong to this user or to root, and folders and files must be writable by
// no group and no other user; a root-owned folder with the sticky bit (such
// as /tmp) is safe, as no one can replace what another user put in it. The
// rule of ssh for its own files. The file the check passed is handed back
// open: using it, never the path again, leaves nothing to swap between the
// check and the use. Stateless, any thread.
#pragma once

#include <string>

#include "util/file_facts.h"

namespace trellis {

enum class PathTrust {
    Trusted,      // the file is there and only this user or root can replace it
    Missing,      // the file cannot be reached, and nothing on the way is replaceable
    Replaceable,  // `culprit` could be replaced or changed by another user
};

struct PathTrustResult {
    PathTrust trust = PathTrust::Missing;
    std::u16string culprit;  // the first folder, link or file found replaceable, as walked
    // Trusted: the file checked, open (O_PATH). Missing: the errno that
    // stopped the walk (ENOENT, ENOTDIR, EACCES, ELOOP after 40 links, ...).
    OpenedFile file;
};

// The check of the file at `path` for the user `user`. A relative path is
// taken from the current folder.
PathTrustResult checkPathTrust(const std::u16string& path, uint32_t user = effectiveUser());

// The rule for one existing file, folder or link: true when a user other
// than `user` and root could replace it or what is in it. A link's mode
// means nothing (it is always 0777 and no one can rewrite a link): only its
// owner counts, who may rename another link over it where the folder lets
// them (a sticky one).
bool othersCouldReplace(const FileFacts& facts, uint32_t user);

}  // namespace trellis
