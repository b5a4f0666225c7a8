// Settings from the environment.
#include "kestrel/settings.h"

#include <cstdlib>

namespace kestrel {

Settings readSettings() {
    Settings settings;
    const char* service = std::getenv("KESTREL_SERVICE_APP_ID");
    if (service != nullptr && *service != '\0') settings.serviceAppID = service;
    const char* version = std::getenv("KESTREL_APP_VERSION");
    if (version != nullptr) settings.appVersion = version;
    return settings;
}

}  // namespace kestrel
