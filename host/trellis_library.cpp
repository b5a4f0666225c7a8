// Loading libTrellis.so.
#include "host/trellis_library.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

namespace trellis {

TrellisLibrary::~TrellisLibrary() {
    if (handle != nullptr) dlclose(handle);
}

bool TrellisLibrary::load(const std::string& path, std::string* error) {
    void* loaded = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (loaded == nullptr) {
        if (error != nullptr) *error = dlerror();
        return false;
    }
    auto* init = reinterpret_cast<TrellisInitializeFn>(dlsym(loaded, "initialize"));
    auto* process = reinterpret_cast<TrellisProcessMessageFn>(dlsym(loaded, "processMessage"));
    auto* fin = reinterpret_cast<TrellisFinalizeFn>(dlsym(loaded, "finalize"));
    if (init == nullptr || process == nullptr || fin == nullptr) {
        if (error != nullptr)
            *error = path + " does not export initialize, processMessage and finalize";
        dlclose(loaded);
        return false;
    }
    handle = loaded;
    initialize = init;
    processMessage = process;
    finalize = fin;
    return true;
}

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Beside the build tree's bin/ (../libTrellis.so), or where an installed
// tree keeps its libraries relative to its bin/ folder.
std::string defaultLibraryPath() {
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return "libTrellis.so";
    self[length] = '\0';
    const std::string programFolder = folderOf(self);
    const std::string inBuildTree = folderOf(programFolder) + "/libTrellis.so";
#ifdef TRELLIS_HOST_BIN_TO_LIB
    const std::string installed = programFolder + "/" TRELLIS_HOST_BIN_TO_LIB "/libTrellis.so";
    if (access(inBuildTree.c_str(), F_OK) != 0 && access(installed.c_str(), F_OK) == 0)
        return installed;
#endif
    return inBuildTree;
}

}  // namespace trellis
