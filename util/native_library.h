// NativeLibrary: one dynamically loaded library, loaded by full path with
// dlopen(RTLD_NOW | RTLD_LOCAL). Logs with category "NativeLibrary". The owner
// resolves symbols and unloads it; the destructor unloads what is still held.
// Not shared between threads.
#pragma once

#include <string>

namespace trellis {

class NativeLibrary {
public:
    NativeLibrary() = default;
    ~NativeLibrary();
    NativeLibrary(const NativeLibrary&) = delete;
    NativeLibrary& operator=(const NativeLibrary&) = delete;

    // True when the library is loaded; a second call keeps the first load.
    // A failure logs "Unable to load library at path: %s. Error: %d" (errno).
    bool Load(const std::u16string& path);

    bool isLoaded() const { return libraryHandle != nullptr; }

    // The named symbol, or null when absent or nothing is loaded.
    void* resolve(const char* name) const;

    // dlclose; true when it succeeded. The handle is kept on failure so the
    // owner may try again, and forgotten on success.
    bool Unload();

    // Forgets the handle without unloading.
    void forget() { libraryHandle = nullptr; }

private:
    void* libraryHandle = nullptr;
};

}  // namespace trellis
