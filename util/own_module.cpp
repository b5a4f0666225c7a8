// Holds the module identity saved at attach. The attach hook is a constructor
// function that may run before this file's static objects are initialised,
// so the identity lives in a function-local static, built on first use.
#include "util/own_module.h"

#include "util/module_path.h"

namespace trellis {
namespace {

struct RecordedModule {
    ModuleIdentity identity;
    bool recorded = false;
};

RecordedModule& recordedModule() {
    static RecordedModule module;
    return module;
}

}  // namespace

void recordOwnModule(const std::u16string& fileName) {
    RecordedModule& module = recordedModule();
    module.identity.fileName = fileName;
    module.identity.folder = folderOf(fileName);
    module.recorded = true;
}

ModuleHandle ownModule() {
    const RecordedModule& module = recordedModule();
    return module.recorded ? &module.identity : nullptr;
}

}  // namespace trellis
