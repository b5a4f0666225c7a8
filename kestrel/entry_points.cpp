// The nine entry points of libKestrelWrapper.so and the optional
// setKestrelRouteSource. Each checks its arguments and answers; nothing
// thrown inside crosses them.
#include "trellis/kestrel_wrapper.h"

#include <exception>

#include "kestrel/app_queries.h"
#include "kestrel/kestrel_log.h"
#include "kestrel/participant.h"
#include "kestrel/route_listing.h"
#include "kestrel/send_result.h"

namespace {

template <typename Result, typename Body>
Result guarded(Result onFailure, Body body) {
    try {
        return body();
    } catch (const std::exception& error) {
        kestrel::log(trellis::LogLevel::Error, u"KestrelWrapper", u"Unexpected failure: %hs",
                     error.what());
    } catch (...) {
        kestrel::log(trellis::LogLevel::Error, u"KestrelWrapper", u"Unexpected failure");
    }
    return onFailure;
}

}  // namespace

extern "C" {

int32_t initializeKestrel(HostLogFn log, const char* applicationID, KestrelCallback callback) {
    kestrel::log.set(log);
    return guarded<int32_t>(1, [&] { return kestrel::startParticipant(applicationID, callback); });
}

void closeKestrel(void) {
    guarded<int>(0, [] {
        kestrel::stopParticipant();
        return 0;
    });
}

int32_t sendMessage(KestrelMessage* message) {
    if (message == nullptr) return kestrel::kInvalidMessage;
    return guarded<int32_t>(kestrel::kBusFailure, [&] {
        const auto endpoint = kestrel::currentParticipant();
        return endpoint ? endpoint->send(*message) : static_cast<int32_t>(kestrel::kNotConnected);
    });
}

uint8_t isAppInstalled(const char* specifier) {
    return guarded<uint8_t>(0, [&] {
        return static_cast<uint8_t>(kestrel::appIsInstalled(specifier));
    });
}

uint8_t isAppRunning(const char* specifier) {
    return guarded<uint8_t>(0,
                            [&] { return static_cast<uint8_t>(kestrel::appIsRunning(specifier)); });
}

uint8_t launchApp(const char* specifier, uint8_t* focus, const char* commandLine) {
    return guarded<uint8_t>(0, [&] {
        const bool wantsFocus = focus != nullptr && *focus != 0;
        return static_cast<uint8_t>(kestrel::launchApplication(specifier, wantsFocus, commandLine));
    });
}

int32_t getAppPathLen(const char* specifier) {
    return guarded<int32_t>(0, [&] {
        return static_cast<int32_t>(kestrel::appPath(specifier).size());
    });
}

// Writes at most *capacity - 1 units and a terminator; leaves the buffer
// alone when there is no room at all.
void getAppPath(const char* specifier, char16_t* buffer, int32_t* capacity) {
    if (buffer == nullptr || capacity == nullptr || *capacity <= 0) return;
    guarded<int>(0, [&] {
        const std::u16string path = kestrel::appPath(specifier);
        const std::size_t units = std::min(path.size(), static_cast<std::size_t>(*capacity - 1));
        path.copy(buffer, units);
        buffer[units] = u'\0';
        return 0;
    });
}

int32_t getProcessId(const char* specifier) {
    return guarded<int32_t>(0,
                            [&] { return static_cast<int32_t>(kestrel::appProcessId(specifier)); });
}

void setKestrelRouteSource(KestrelRouteSourceFn source) { kestrel::setRouteSource(source); }

}  // extern "C"
