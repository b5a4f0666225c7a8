// NativeLibrary: dlopen by full path. dlopen does not set errno dependably,
// so a failure is given the errno of checking the path afterwards: what stat
// or access report, EISDIR for a folder, else ENOEXEC (a file that is there
// but is no loadable library, or one whose dependencies or symbols are
// missing).
#include "util/native_library.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/log_channel.h"
#include "util/log_level.h"
#include "util/string_utils.h"

namespace trellis {
namespace {

int loadErrorFor(const std::string& path) {
    struct stat status;
    if (::stat(path.c_str(), &status) != 0) return errno;
    if (S_ISDIR(status.st_mode)) return EISDIR;
    if (::access(path.c_str(), R_OK) != 0) return errno;
    return ENOEXEC;
}

}  // namespace

NativeLibrary::~NativeLibrary() {
    if (libraryHandle != nullptr) ::dlclose(libraryHandle);
}

bool NativeLibrary::Load(const std::u16string& path) {
    if (libraryHandle != nullptr) return true;
    const std::string nativePath = StringUtils::ToUTF8(path);
    libraryHandle = ::dlopen(nativePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (libraryHandle != nullptr) return true;
    ::dlerror();  // the loader's text is not part of the message; clear it
    utilityLog(LogLevel::Warn, u"NativeLibrary", u"Unable to load library at path: %s. Error: %d",
               path.c_str(), loadErrorFor(nativePath));
    return false;
}

void* NativeLibrary::resolve(const char* name) const {
    if (libraryHandle == nullptr || name == nullptr) return nullptr;
    return ::dlsym(libraryHandle, name);
}

bool NativeLibrary::Unload() {
    if (libraryHandle == nullptr) return true;
    if (::dlclose(libraryHandle) != 0) {
        ::dlerror();
        return false;
    }
    libraryHandle = nullptr;
    return true;
}

}  // namespace trellis
