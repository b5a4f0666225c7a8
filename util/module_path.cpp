// The absolute file name of the module holding an address: dladdr names it
// as the loader was given it (possibly relative), realpath makes it absolute;
// the main program, which the loader does not name, is /proc/self/exe.
#include "util/module_path.h"

#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "util/string_utils.h"

namespace trellis {
namespace {

struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
};

std::string mainProgramPath() {
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) return std::string();
    return std::string(buffer, static_cast<std::size_t>(length));
}

std::string absolute(const char* name) {
    const std::unique_ptr<char, FreeDeleter> resolved(::realpath(name, nullptr));
    return resolved != nullptr ? std::string(resolved.get()) : std::string(name);
}

}  // namespace

std::u16string moduleFileNameOf(const void* address) {
    Dl_info info;
    link_map* map = nullptr;
    if (::dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0)
        return std::u16string();
    std::string name;
    if (map != nullptr && map->l_prev == nullptr) {
        name = mainProgramPath();  // the first link map is the program itself
    } else if (map != nullptr && map->l_name != nullptr && map->l_name[0] != '\0') {
        name = absolute(map->l_name);
    } else if (info.dli_fname != nullptr && info.dli_fname[0] != '\0') {
        name = absolute(info.dli_fname);
    }
    std::u16string path;
    if (name.empty() || !StringUtils::UTF8ToNative(name.c_str(), path)) return std::u16string();
    return path;
}

std::u16string folderOf(const std::u16string& path) {
    const std::size_t slash = path.rfind(u'/');
    return slash == std::u16string::npos ? path : path.substr(0, slash);
}

}  // namespace trellis
