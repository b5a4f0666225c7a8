// Loading, starting and closing the messaging library.
#include "ipc/kestrel_wrapper_interface.h"

#include <type_traits>
#include <utility>

#include "util/log_channel.h"
#include "util/path_trust.h"
#include "util/string_utils.h"

namespace trellis {
namespace {

constexpr const char16_t* kCategory = u"KestrelWrapperInterface";

void logError(const char16_t* format) {
    hostLog(LogLevel::Error, kCategory, format, kKestrelLibraryName);
}

// Stores a resolved symbol, or null, in one entry-point field.
template <auto Field>
void storeEntryPoint(KestrelWrapperInterface& ipc, void* symbol) {
    using Fn = std::remove_reference_t<decltype(ipc.*Field)>;
    ipc.*Field = reinterpret_cast<Fn>(symbol);
}

// One row per entry point: its exported name, the record logged when it is
// missing, and its field.
struct EntryPoint {
    const char* name;
    const char16_t* missingMessage;
    void (*store)(KestrelWrapperInterface& ipc, void* symbol);
};

#define TRELLIS_ENTRY_POINT_ROW(name, Fn)                             \
    {#name, u"Could not get handle to %s lib function " #name "() !", \
     &storeEntryPoint<&KestrelWrapperInterface::name>},
constexpr EntryPoint kEntryPoints[] = {KESTREL_ENTRY_POINTS(TRELLIS_ENTRY_POINT_ROW)};
#undef TRELLIS_ENTRY_POINT_ROW

// A library that another user could replace would run its constructor in
// the host as soon as it is loaded: it is refused before the loader sees it.
// The loader gets the very file the check opened, not the path again, so
// nothing put in its place after the check is ever loaded.
bool loadTrusted(NativeLibrary& library, const std::u16string& path) {
    PathTrustResult check = checkPathTrust(path);
    if (check.trust == PathTrust::Replaceable) {
        hostLog(LogLevel::Error, kCategory,
                u"Refused to load library %s : %s could be replaced by another user !",
                kKestrelLibraryName, check.culprit.c_str());
        return false;
    }
    return library.Load(path, std::move(check.file));
}

// Empty when Trellis's own folder is unknown: the messaging library is then
// looked for nowhere else (not in the root folder, not on the search path).
std::u16string libraryPathBeside(const std::u16string& moduleFolder) {
    if (moduleFolder.empty()) return std::u16string();
    return moduleFolder + u"/" + kKestrelLibraryName;
}

}  // namespace

KestrelWrapperInterface::~KestrelWrapperInterface() {
    closeLibrary();
    unload();
}

// The route source is set before the library joins the bus, so that a
// Trellis instance answers for its tables from its first moment there.
int32_t KestrelWrapperInterface::initializeInterface(const std::u16string& moduleFolder,
                                                     const std::u16string& applicationID,
                                                     KestrelCallback callback,
                                                     KestrelRouteSourceFn routeSource) {
    const std::u16string path = libraryPathBeside(moduleFolder);
    if (path.empty() || !loadTrusted(library, path)) {
        logError(u"Could not load library %s !");
        return 1;
    }
    if (!resolveEntryPoints()) return 1;
    setKestrelRouteSource =
        reinterpret_cast<KestrelSetRouteSourceFn>(library.resolve("setKestrelRouteSource"));
    if (setKestrelRouteSource != nullptr) setKestrelRouteSource(routeSource);

    std::string applicationIDUtf8;
    if (!StringUtils::NativeToUTF8(applicationID, applicationIDUtf8)) applicationIDUtf8.clear();
    if (initializeKestrel(hostLog.function(), applicationIDUtf8.c_str(), callback) != 0) {
        if (setKestrelRouteSource != nullptr) setKestrelRouteSource(nullptr);
        logError(u"%s lib function initializeKestrel() returned error!");
        return 1;
    }
    return 0;
}

bool KestrelWrapperInterface::resolveEntryPoints() {
    for (const EntryPoint& entryPoint : kEntryPoints) {
        void* symbol = library.resolve(entryPoint.name);
        entryPoint.store(*this, symbol);
        if (symbol == nullptr) {
            logError(entryPoint.missingMessage);
            return false;
        }
    }
    return true;
}

// The source goes first: closeKestrel then waits for a call of it under way.
void KestrelWrapperInterface::closeLibrary() {
    if (library.isLoaded() && setKestrelRouteSource != nullptr) {
        setKestrelRouteSource(nullptr);
        setKestrelRouteSource = nullptr;
    }
    if (library.isLoaded() && closeKestrel != nullptr) {
        closeKestrel();
        closeKestrel = nullptr;
    }
}

void KestrelWrapperInterface::unload() {
    forgetEntryPoints();
    if (!library.isLoaded()) return;
    if (!library.Unload() && !library.Unload()) library.forget();
}

void KestrelWrapperInterface::forgetEntryPoints() {
    for (const EntryPoint& entryPoint : kEntryPoints) entryPoint.store(*this, nullptr);
    setKestrelRouteSource = nullptr;
}

}  // namespace trellis
