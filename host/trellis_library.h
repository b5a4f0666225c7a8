// TrellisLibrary: one loaded libTrellis.so and its three exports, as a host
// loads it: dlopen by path with RTLD_NOW | RTLD_LOCAL, dlsym by name. Unloads
// on destruction. One owner, one thread.
#pragma once

#include <string>

#include "trellis/trellis_host.h"

namespace trellis {

class TrellisLibrary {
public:
    TrellisLibrary() = default;
    ~TrellisLibrary();
    TrellisLibrary(const TrellisLibrary&) = delete;
    TrellisLibrary& operator=(const TrellisLibrary&) = delete;

    // True when the library loaded and exports all three functions; false
    // with the reason in *error otherwise (nothing stays loaded then).
    bool load(const std::string& path, std::string* error);

    TrellisInitializeFn initialize = nullptr;
    TrellisProcessMessageFn processMessage = nullptr;
    TrellisFinalizeFn finalize = nullptr;

private:
    void* handle = nullptr;
};

// The folder of `path` (text before the last '/'), or "." without one.
std::string folderOf(const std::string& path);

// The default library: ../libTrellis.so from the running program's folder.
std::string defaultLibraryPath();

}  // namespace trellis
