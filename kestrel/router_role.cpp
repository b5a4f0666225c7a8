// Finding the library a callback belongs to, through the dynamic loader.
#include "kestrel/router_role.h"

#include <dlfcn.h>

#include <initializer_list>

namespace kestrel {

bool callbackIsInApplet(KestrelCallback callback) {
    if (callback == nullptr) return false;
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(callback), &info) == 0 || info.dli_fname == nullptr ||
        info.dli_fname[0] == '\0') {
        return false;
    }
    // Already loaded (the callback lives in it): NOLOAD only finds it.
    void* library = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    if (library == nullptr) return false;
    bool applet = true;
    for (const char* entry : {"initialize", "processMessage", "finalize"}) {
        if (dlsym(library, entry) == nullptr) applet = false;
    }
    dlclose(library);
    return applet;
}

}  // namespace kestrel
