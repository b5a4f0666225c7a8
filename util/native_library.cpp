// NativeLibrary: dlopen of /proc/self/fd/N. dlopen does not set errno
// dependably, so a failure is given the errno of looking at the file
// afterwards: EISDIR for a folder, what access reports, else ENOEXEC (a file
// that is there but is no loadable library, or one whose dependencies or
// symbols are missing); a file that could not be opened gives the errno of
// that open.
#include "util/native_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>

#include "util/log_channel.h"
#include "util/log_level.h"
#include "util/string_utils.h"

namespace trellis {
namespace {

std::string descriptorName(const UniqueFd& file) {
    return "/proc/self/fd/" + std::to_string(file.get());
}

int loadErrorFor(const UniqueFd& file) {
    if (factsOf(file).isFolder) return EISDIR;
    if (::access(descriptorName(file).c_str(), R_OK) != 0) return errno;
    return ENOEXEC;
}

// Whether the loader still has the library it knows by `file`'s name (the
// name is looked up first; a library no longer loaded is not loaded again).
bool loaderStillHolds(const UniqueFd& file) {
    void* handle = ::dlopen(descriptorName(file).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) {
        ::dlerror();
        return false;
    }
    ::dlclose(handle);
    return true;
}

}  // namespace

NativeLibrary::~NativeLibrary() {
    if (libraryHandle != nullptr && ::dlclose(libraryHandle) != 0) ::dlerror();
    libraryHandle = nullptr;
    letGoOfFile();
}

bool NativeLibrary::Load(const std::u16string& path, OpenedFile file) {
    if (libraryHandle != nullptr) return true;
    int error = file.error;
    if (file.fd.valid()) {
        libraryHandle = ::dlopen(descriptorName(file.fd).c_str(), RTLD_NOW | RTLD_LOCAL);
        if (libraryHandle != nullptr) {
            loadedFile = std::move(file.fd);
            return true;
        }
        ::dlerror();  // the loader's text is not part of the message; clear it
        error = loadErrorFor(file.fd);
    }
    utilityLog(LogLevel::Warn, u"NativeLibrary", u"Unable to load library at path: %s. Error: %d",
               path.c_str(), error);
    return false;
}

bool NativeLibrary::Load(const std::u16string& path) {
    if (libraryHandle != nullptr) return true;
    return Load(path, openFollowing(StringUtils::ToUTF8(path)));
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
    letGoOfFile();
    return true;
}

void NativeLibrary::forget() {
    libraryHandle = nullptr;
    loadedFile.release();
}

// Closed only once the loader has let go of the library too: a number given
// to another file while the loader still answers its name with this library
// would load this library in place of that file.
void NativeLibrary::letGoOfFile() {
    if (loadedFile.valid() && loaderStillHolds(loadedFile)) {
        loadedFile.release();
        return;
    }
    loadedFile = UniqueFd();
}

}  // namespace trellis
