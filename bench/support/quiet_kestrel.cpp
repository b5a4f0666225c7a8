// A messaging library that does nothing, for the benchmarks: the nine entry
// points of trellis/kestrel_wrapper.h answer at once without keeping
// anything, so that a benchmark measures its caller and not the library.
// Besides them, quietKestrel_deliver hands one message to the callback that
// initializeKestrel was given, as the library's delivery thread would.
#include "trellis/kestrel_wrapper.h"

#include <atomic>

namespace {

std::atomic<KestrelCallback> deliveryCallback{nullptr};

}  // namespace

extern "C" int32_t initializeKestrel(HostLogFn, const char*, KestrelCallback callback) {
    deliveryCallback.store(callback);
    return 0;
}

extern "C" void closeKestrel(void) { deliveryCallback.store(nullptr); }

extern "C" int32_t sendMessage(KestrelMessage* message) { return message != nullptr ? 0 : 1; }

extern "C" uint8_t isAppInstalled(const char*) { return 0; }

extern "C" uint8_t isAppRunning(const char*) { return 0; }

extern "C" uint8_t launchApp(const char*, uint8_t*, const char*) { return 0; }

extern "C" int32_t getAppPathLen(const char*) { return 0; }

extern "C" void getAppPath(const char*, char16_t*, int32_t*) {}

extern "C" int32_t getProcessId(const char*) { return 0; }

// 1 when no callback is registered, else the callback's result.
extern "C" KESTREL_EXPORT int32_t quietKestrel_deliver(KestrelMessage* message) {
    const KestrelCallback callback = deliveryCallback.load();
    return callback != nullptr ? callback(message) : 1;
}
