// What the file system tells about one file, for the checks of who could
// change it: each name is opened by itself (O_PATH | O_NOFOLLOW) in a folder
// already open, so the facts read, a link's target and the file later used
// are one and the same whatever is renamed meanwhile. Paths are the system's
// bytes (UTF-8). Used by the trust check of path_trust.h and by
// NativeLibrary. Stateless, any thread.
#pragma once

#include <cstdint>
#include <string>

#include "util/unique_fd.h"

namespace trellis {

struct FileFacts {
    bool exists = false;
    bool isFolder = false;
    bool isLink = false;  // the file itself is a symbolic link
    uint32_t owner = 0;   // user id
    uint32_t mode = 0;    // permission bits with the set-id and sticky bits (07777)
};

// An opened file (O_PATH: it can be looked at and reopened, not read), or
// the errno of the failed open.
struct OpenedFile {
    UniqueFd fd;
    int error = 0;  // set when fd is not valid
};

// The root folder "/".
OpenedFile openRootFolder();

// The entry `name` (one path component, neither "." nor "..") of the open
// folder `folder`. A link is opened itself, not followed.
OpenedFile openEntry(const UniqueFd& folder, const std::string& name);

// The file at `path` with every link followed, as open(2) finds it.
OpenedFile openFollowing(const std::string& path);

// The facts of the open file (fstat); exists is false when it cannot be read.
FileFacts factsOf(const UniqueFd& file);

// The target of the link open at `link`: 0 and `target` set, or the errno
// (ENAMETOOLONG for a target longer than PATH_MAX) with `target` untouched.
int linkTargetOf(const UniqueFd& link, std::string& target);

// The current folder, absolute; empty when it cannot be read.
std::string currentFolder();

// This process's effective user id.
uint32_t effectiveUser();

}  // namespace trellis
