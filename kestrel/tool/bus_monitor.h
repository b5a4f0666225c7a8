// `kestrel monitor`: the bus's traffic between participants, watched without
// joining as one. The tool's connection becomes a monitor of the bus
// (org.freedesktop.DBus.Monitoring.BecomeMonitor) for the participants'
// interface and the bus driver's owner changes, and prints a line per
// message (bus_traffic.h). One thread.
#pragma once

#include <functional>
#include <string>

namespace kestrel::tool {

struct MonitorLimits {
    long count = 0;         // lines before it ends; 0: no limit
    double timeoutSec = 0;  // 0: no limit
};

// Prints a line for each message until a signal arrives on `signalFd`, a
// limit is reached or the bus goes; `ready` is called once the monitor sees
// everything. kExitYes, or kExitNoAnswer when the bus cannot be watched
// (with the reason in *error).
int runMonitor(const MonitorLimits& limits, int signalFd,
               const std::function<void(const std::string&)>& print,
               const std::function<void()>& ready, std::string* error);

}  // namespace kestrel::tool
