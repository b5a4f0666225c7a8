// The library's settings, read from the environment by initializeKestrel:
//   KESTREL_SERVICE_APP_ID  the application id of the participant that runs
//                           in the service role; messages named with
//                           "ForwardMessageToService+" go to it.
//                           Default "vtsc.trellis.service".
//   KESTREL_APP_VERSION     the version this participant reports as sender
//                           of its messages. Default empty.
//   KESTREL_REFUSAL_LOG_INTERVAL_SEC, KESTREL_REFUSAL_LOG_BURST
//                           how many refusals of one sender for one reason
//                           are logged per interval (refusal_log.h), whole
//                           numbers. Default 10 per 30 seconds; 0 for
//                           either logs them all.
// Stateless, any thread.
#pragma once

#include <chrono>
#include <string>

namespace kestrel {

inline constexpr const char* kDefaultServiceAppID = "vtsc.trellis.service";

struct Settings {
    std::string serviceAppID = kDefaultServiceAppID;
    std::string appVersion;
    // journald's default interval, and its burst (10000 records of one
    // service per interval) cut down to the refusals of one sender for one
    // reason: a handful, so that a flood cannot push the log's history out.
    std::chrono::seconds refusalLogInterval{30};
    unsigned refusalLogBurst = 10;
};

Settings readSettings();

}  // namespace kestrel
