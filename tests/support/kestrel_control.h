// KestrelControl: the control API of the messaging-library double, resolved
// with dlsym from the loaded copy that Trellis uses, and KestrelCall, a test's
// own copy of one call the double recorded. The test host fills one per copy;
// tests call the function pointers directly (control.setProcessId(-1)). The
// double's functions are thread-safe; this object is filled once, then read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/kestrel_double/kestrel_double_control.h"

namespace trellis::test {

// One recorded entry-point call, copied out of the double. Fields the call's
// kind does not use stay empty (nullopt) or zero.
struct KestrelCall {
    int32_t kind = 0;  // KestrelDoubleCallKind
    uint64_t threadId = 0;
    HostLogFn log = nullptr;
    std::optional<std::string> applicationID;
    KestrelCallback callback = nullptr;
    bool messageGiven = false;
    std::optional<std::u16string> messageName;
    std::optional<std::u16string> payload;
    std::optional<std::string> peerAppID;
    std::optional<std::string> peerAppVersion;
    uint8_t skipServiceForward = 0;
    std::optional<std::string> specifier;
    bool focusGiven = false;
    uint8_t focus = 0;
    std::optional<std::string> commandLine;
    bool bufferGiven = false;
    bool capacityGiven = false;
    int32_t capacity = 0;
    KestrelRouteSourceFn routeSource = nullptr;
};

struct KestrelControl {
    // Resolves every control function from `library` (a dlopen handle).
    // False, naming the first missing function in *missing, when one is
    // absent; the pointers resolved so far stay set.
    bool resolve(void* library, std::string* missing);
    bool isResolved() const { return deliveryStats != nullptr; }

    // Every recorded call, oldest first; with a kind, only the calls of it.
    std::vector<KestrelCall> calls() const;
    std::vector<KestrelCall> callsOf(int32_t kind) const;

    decltype(&kestrelDouble_reset) reset = nullptr;
    decltype(&kestrelDouble_clearCalls) clearCalls = nullptr;
    decltype(&kestrelDouble_callCount) callCount = nullptr;
    decltype(&kestrelDouble_visitCalls) visitCalls = nullptr;
    decltype(&kestrelDouble_setInitializeResult) setInitializeResult = nullptr;
    decltype(&kestrelDouble_setSendResult) setSendResult = nullptr;
    decltype(&kestrelDouble_setSendResultForPeer) setSendResultForPeer = nullptr;
    decltype(&kestrelDouble_setIsAppInstalled) setIsAppInstalled = nullptr;
    decltype(&kestrelDouble_setIsAppRunning) setIsAppRunning = nullptr;
    decltype(&kestrelDouble_setLaunchApp) setLaunchApp = nullptr;
    decltype(&kestrelDouble_setAppPathLen) setAppPathLen = nullptr;
    decltype(&kestrelDouble_setAppPath) setAppPath = nullptr;
    decltype(&kestrelDouble_setProcessId) setProcessId = nullptr;
    decltype(&kestrelDouble_setCloseWaits) setCloseWaits = nullptr;
    decltype(&kestrelDouble_deliverOnSendTo) deliverOnSendTo = nullptr;
    decltype(&kestrelDouble_hasCallback) hasCallback = nullptr;
    decltype(&kestrelDouble_deliver) deliver = nullptr;
    decltype(&kestrelDouble_deliverNull) deliverNull = nullptr;
    decltype(&kestrelDouble_deliverAfterClose) deliverAfterClose = nullptr;
    decltype(&kestrelDouble_log) log = nullptr;
    decltype(&kestrelDouble_startDelivery) startDelivery = nullptr;
    decltype(&kestrelDouble_waitForDeliveries) waitForDeliveries = nullptr;
    decltype(&kestrelDouble_waitForDeliveryEnd) waitForDeliveryEnd = nullptr;
    decltype(&kestrelDouble_stopDelivery) stopDelivery = nullptr;
    // Resolved last: isResolved() tells that all the others are set.
    decltype(&kestrelDouble_deliveryStats) deliveryStats = nullptr;
};

}  // namespace trellis::test
