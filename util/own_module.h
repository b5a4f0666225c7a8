// The library's own module as the attach hook found it: its absolute file
// name and its folder. The IPC binding loads the messaging library from that
// folder. Set once when the library is loaded, read afterwards.
#pragma once

#include <string>

namespace trellis {

struct ModuleIdentity {
    std::u16string fileName;  // absolute path of libTrellis.so
    std::u16string folder;    // fileName up to its last '/'
};

// The platform's module handle: null until the attach hook has run.
using ModuleHandle = const ModuleIdentity*;

void recordOwnModule(const std::u16string& fileName);
ModuleHandle ownModule();

}  // namespace trellis
