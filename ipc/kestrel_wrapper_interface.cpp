// Loading, starting and closing the messaging library.
#include "ipc/kestrel_wrapper_interface.h"

#include "util/log_channel.h"
#include "util/string_utils.h"

namespace trellis {
namespace {

constexpr const char16_t* kCategory = u"KestrelWrapperInterface";

void logError(const char16_t* format) {
    hostLog(LogLevel::Error, kCategory, format, kKestrelLibraryName);
}

template <typename Fn>
bool resolveInto(const NativeLibrary& library, const char* name, Fn& slot,
                 const char16_t* missingMessage) {
    slot = reinterpret_cast<Fn>(library.resolve(name));
    if (slot != nullptr) return true;
    logError(missingMessage);
    return false;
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

int32_t KestrelWrapperInterface::initializeInterface(const std::u16string& moduleFolder,
                                                     const std::u16string& applicationID,
                                                     KestrelCallback callback) {
    const std::u16string path = libraryPathBeside(moduleFolder);
    if (path.empty() || !library.Load(path)) {
        logError(u"Could not load library %s !");
        return 1;
    }
    if (!resolveEntryPoints()) return 1;

    std::string applicationIDUtf8;
    if (!StringUtils::NativeToUTF8(applicationID, applicationIDUtf8)) applicationIDUtf8.clear();
    if (initializeKestrel(hostLog.function(), applicationIDUtf8.c_str(), callback) != 0) {
        logError(u"%s lib function initializeKestrel() returned error!");
        return 1;
    }
    return 0;
}

bool KestrelWrapperInterface::resolveEntryPoints() {
    return resolveInto(library, "initializeKestrel", initializeKestrel,
                       u"Could not get handle to %s lib function initializeKestrel() !") &&
           resolveInto(library, "closeKestrel", closeKestrel,
                       u"Could not get handle to %s lib function closeKestrel() !") &&
           resolveInto(library, "sendMessage", sendMessage,
                       u"Could not get handle to %s lib function sendMessage() !") &&
           resolveInto(library, "isAppInstalled", isAppInstalled,
                       u"Could not get handle to %s lib function isAppInstalled() !") &&
           resolveInto(library, "isAppRunning", isAppRunning,
                       u"Could not get handle to %s lib function isAppRunning() !") &&
           resolveInto(library, "launchApp", launchApp,
                       u"Could not get handle to %s lib function launchApp() !") &&
           resolveInto(library, "getAppPathLen", getAppPathLen,
                       u"Could not get handle to %s lib function getAppPathLen() !") &&
           resolveInto(library, "getAppPath", getAppPath,
                       u"Could not get handle to %s lib function getAppPath() !") &&
           resolveInto(library, "getProcessId", getProcessId,
                       u"Could not get handle to %s lib function getProcessId() !");
}

void KestrelWrapperInterface::closeLibrary() {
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
    initializeKestrel = nullptr;
    closeKestrel = nullptr;
    sendMessage = nullptr;
    getAppPathLen = nullptr;
    getAppPath = nullptr;
    launchApp = nullptr;
    isAppInstalled = nullptr;
    isAppRunning = nullptr;
    getProcessId = nullptr;
}

}  // namespace trellis
