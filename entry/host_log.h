// hostLog: the process-wide log function of the shell, the message manager,
// the router, the applet and the IPC binding (source "Trellis"). It is the
// host's logCallback, or the forwarder to Trellis's own logger when the host
// gives none; unset until initialize sets it, and then nothing is logged.
#pragma once

#include "trellis/trellis_host.h"
#include "util/log_call.h"
#include "util/log_level.h"

namespace trellis {

HostLogFn hostLog();
void setHostLog(HostLogFn fn);

template <typename... Args>
inline void trellisLog(int32_t level, const char16_t* category, const char16_t* format,
                       Args... args) {
    callLogFunction(hostLog(), level, u"Trellis", category, format, args...);
}

}  // namespace trellis
