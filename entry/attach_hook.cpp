// The process attach hook: runs when the host loads libTrellis.so and saves
// the library's own absolute file name and folder, from which the messaging
// library is loaded later. The messaging library finds its own dependencies
// through its RUNPATH, so no search path is changed here.
#include "util/module_path.h"
#include "util/own_module.h"

namespace {

__attribute__((constructor)) void onProcessAttach() {
    trellis::recordOwnModule(
        trellis::moduleFileNameOf(reinterpret_cast<const void*>(&onProcessAttach)));
}

}  // namespace
