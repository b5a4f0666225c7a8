// Holds the module identity saved at attach.
#include "entry/own_module.h"

#include "util/module_path.h"

namespace trellis {
namespace {
ModuleIdentity identity;
bool recorded = false;
}  // namespace

void recordOwnModule(const std::u16string& fileName) {
    identity.fileName = fileName;
    identity.folder = folderOf(fileName);
    recorded = true;
}

ModuleHandle ownModule() { return recorded ? &identity : nullptr; }

}  // namespace trellis
