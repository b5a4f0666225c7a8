// `kestrel monitor`: the bus's traffic between participants, watched without
// joining as one. The tool's connection becomes a monitor of the bus
// (org.freedesktop.DBus.Monitoring.BecomeMonitor) for the participants'
// interface and the bus driver's owner changes, and prints a line per
// message that the filter admits (bus_traffic.h), stamped with the time it
// was read. One thread.
#pragma once

#include <functional>
#include <string>

#include "kestrel/tool/bus_traffic.h"
#include "kestrel/tool/tool_options.h"

namespace kestrel {

struct MonitorSettings {
    long count = 0;         // lines before it ends; 0: no limit
    double timeoutSec = 0;  // 0: no limit
    TrafficFilter filter;
    bool json = false;  // JSON objects (always with the time) instead of lines
    TimeFormat timeFormat = TimeFormat::Iso;  // relative: since the monitor started
};

// Prints a line for each message until a signal arrives on `signalFd`, a
// limit is reached or the bus goes; `ready` is called once the monitor sees
// everything. kExitYes, or kExitNoAnswer when the bus cannot be watched
// (with the reason in *error).
int runMonitor(const MonitorSettings& settings, int signalFd,
               const std::function<void(const std::string&)>& print,
               const std::function<void()>& ready, std::string* error);

}  // namespace kestrel
