// NativeLibrary: one dynamically loaded library, loaded with
// dlopen(RTLD_NOW | RTLD_LOCAL) from an open descriptor of its file, by the
// descriptor's name /proc/self/fd/N: the loader maps that file, whatever its
// path names by then. Logs with category "NativeLibrary". The owner resolves
// symbols and unloads it; the destructor unloads what is still held. Not
// shared between threads.
//
// The loader knows such a library by the name /proc/self/fd/N (dladdr gives
// it, realpath of it gives the file's path; $ORIGIN in the library's RUNPATH
// is /proc/self/fd, so its dependencies must be found without it) and
// answers a later dlopen of that same name with it, whichever file the
// number then refers to. The descriptor is therefore kept open for as long
// as the loader keeps the library, even past an unload when something else
// in the process still holds it.
#pragma once

#include <string>

#include "util/file_facts.h"
#include "util/unique_fd.h"

namespace trellis {

class NativeLibrary {
public:
    NativeLibrary() = default;
    ~NativeLibrary();
    NativeLibrary(const NativeLibrary&) = delete;
    NativeLibrary& operator=(const NativeLibrary&) = delete;

    // Loads the file `file` holds open (the file a check passed), or fails
    // with its error when it holds none; `path` is only the name logged.
    // True when the library is loaded; a second call keeps the first load.
    // A failure logs "Unable to load library at path: %s. Error: %d" (errno).
    bool Load(const std::u16string& path, OpenedFile file);

    // Load of the file that the full path `path` names now, links followed.
    bool Load(const std::u16string& path);

    bool isLoaded() const { return libraryHandle != nullptr; }

    // The named symbol, or null when absent or nothing is loaded.
    void* resolve(const char* name) const;

    // dlclose; true when it succeeded. The handle is kept on failure so the
    // owner may try again, and forgotten on success.
    bool Unload();

    // Forgets the handle without unloading (the descriptor stays open with
    // the library).
    void forget();

private:
    void letGoOfFile();

    void* libraryHandle = nullptr;
    UniqueFd loadedFile;  // the descriptor whose name the loader knows the library by
};

}  // namespace trellis
