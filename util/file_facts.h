// What the file system tells about one path, for the checks of who could
// change a file: its kind, its owner and its mode, read without following a
// link at the path itself; and a path with every link resolved. Paths are
// the system's bytes (UTF-8). Used by the trust check of path_trust.h.
// Stateless, any thread.
#pragma once

#include <cstdint>
#include <string>

namespace trellis {

struct FileFacts {
    bool exists = false;
    bool isFolder = false;
    bool isLink = false;  // the path itself is a symbolic link
    uint32_t owner = 0;   // user id
    uint32_t mode = 0;    // permission bits with the set-id and sticky bits (07777)
};

// The facts of `path` (lstat: a link at the path is described, not followed;
// links on the way to it are followed). exists is false when it cannot be
// read.
FileFacts fileFactsOf(const std::string& path);

// `path` absolute with every link and "." or ".." resolved (realpath). False,
// `out` untouched, when a part of it is missing or cannot be read.
bool resolvedPathOf(const std::string& path, std::string& out);

// This process's effective user id.
uint32_t effectiveUser();

}  // namespace trellis
