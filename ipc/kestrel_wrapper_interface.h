// KestrelWrapperInterface: the binding to the messaging library
// libKestrelWrapper.so, loaded from Trellis's own folder. It resolves the nine
// entry points (and the optional setKestrelRouteSource), starts the library
// with Trellis's callback and route source, and is the only way the rest of
// the applet reaches it. Owned by the applet singleton; set up
// and closed on the host's thread, its entry points then called from any.
#pragma once

#include <string>

#include "trellis/kestrel_wrapper.h"
#include "util/native_library.h"

namespace trellis {

class KestrelWrapperInterface {
public:
    KestrelWrapperInterface() = default;
    ~KestrelWrapperInterface();
    KestrelWrapperInterface(const KestrelWrapperInterface&) = delete;
    KestrelWrapperInterface& operator=(const KestrelWrapperInterface&) = delete;

    // Loads the library from `moduleFolder` (Trellis's own folder; empty when
    // unknown, which fails the load), resolves the entry points in their fixed
    // order and calls initializeKestrel with the current hostLog,
    // `applicationID` in UTF-8 and `callback`. 0 on success, 1 on failure
    // (logged); entry points resolved before a failure stay set. A library
    // file, or a folder or link on its path, that another user could replace
    // (path_trust.h) is refused unloaded, with a record naming it; the file
    // loaded is the one that check opened.
    // When the library also has setKestrelRouteSource, `routeSource` (may be
    // null) is given to it before initializeKestrel, and taken back when
    // initializeKestrel fails; a library without it is used as it is,
    // silently.
    int32_t initializeInterface(const std::u16string& moduleFolder,
                                const std::u16string& applicationID, KestrelCallback callback,
                                KestrelRouteSourceFn routeSource);

    // Stops the library: takes the route source back, then closeKestrel,
    // when loaded and resolved. After it no callback and no route source
    // call runs; the entry points stay usable until unload().
    void closeLibrary();

    // Forgets every entry point and unloads the library (a second attempt
    // when the first fails); the handle is forgotten either way.
    void unload();

    bool isLoaded() const { return library.isLoaded(); }

    // The nine entry points, one field each under its own name and type
    // (initializeKestrel, closeKestrel, sendMessage, isAppInstalled, ...,
    // getProcessId), null until resolved.
#define TRELLIS_ENTRY_POINT_FIELD(name, Fn) Fn name = nullptr;
    KESTREL_ENTRY_POINTS(TRELLIS_ENTRY_POINT_FIELD)
#undef TRELLIS_ENTRY_POINT_FIELD
    // The optional entry point; null when the library has none.
    KestrelSetRouteSourceFn setKestrelRouteSource = nullptr;

private:
    bool resolveEntryPoints();
    void forgetEntryPoints();

    NativeLibrary library;
};

// The messaging library's file name, as the log messages print it.
inline constexpr const char16_t* kKestrelLibraryName = u"libKestrelWrapper.so";

}  // namespace trellis
