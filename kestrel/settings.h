// The library's settings, read from the environment by initializeKestrel:
//   KESTREL_SERVICE_APP_ID  the application id of the participant that runs
//                           in the service role; messages named with
//                           "ForwardMessageToService+" go to it.
//                           Default "vtsc.trellis.service".
//   KESTREL_APP_VERSION     the version this participant reports as sender
//                           of its messages. Default empty.
// Stateless, any thread.
#pragma once

#include <string>

namespace kestrel {

inline constexpr const char* kDefaultServiceAppID = "vtsc.trellis.service";

struct Settings {
    std::string serviceAppID = kDefaultServiceAppID;
    std::string appVersion;
};

Settings readSettings();

}  // namespace kestrel
