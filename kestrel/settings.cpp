// Settings from the environment.
#include "kestrel/settings.h"

#include <cstdlib>
#include <optional>

namespace kestrel {
namespace {

// A whole number written in decimal digits only, at most `limit`.
std::optional<unsigned long> wholeNumberIn(const char* text, unsigned long limit) {
    if (text == nullptr || *text == '\0') return std::nullopt;
    unsigned long value = 0;
    for (const char* digit = text; *digit != '\0'; ++digit) {
        if (*digit < '0' || *digit > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned long>(*digit - '0');
        if (value > limit) return std::nullopt;
    }
    return value;
}

}  // namespace

Settings readSettings() {
    Settings settings;
    const char* service = std::getenv("KESTREL_SERVICE_APP_ID");
    if (service != nullptr && *service != '\0') settings.serviceAppID = service;
    const char* version = std::getenv("KESTREL_APP_VERSION");
    if (version != nullptr) settings.appVersion = version;
    // A value that is no whole number in range keeps the default.
    if (const auto seconds = wholeNumberIn(std::getenv("KESTREL_REFUSAL_LOG_INTERVAL_SEC"), 86'400))
        settings.refusalLogInterval = std::chrono::seconds(*seconds);
    if (const auto burst = wholeNumberIn(std::getenv("KESTREL_REFUSAL_LOG_BURST"), 1'000'000))
        settings.refusalLogBurst = static_cast<unsigned>(*burst);
    return settings;
}

}  // namespace kestrel
