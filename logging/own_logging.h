// Trellis's own logging, used when the host gives no log function: the
// process-wide Logger and its LogTargetDefault, and fallbackHostLog, the
// host-style log function that the shell installs as hostLog to reach them.
// Both objects live until the process ends or the library is unloaded.
// Set-up runs on the host's thread during initialize; any thread may log.
#pragma once

#include <cstdint>

#include "logging/log_target_default.h"
#include "logging/logger.h"

namespace brio {

// Builds the log target (name "Trellis", secret keys, header, threshold 10,
// location under the temporary folder, started and registered) and then the
// Logger (name and context2 "Trellis"), and publishes both. A later call
// reuses what exists and returns true. False only when the objects could not
// be built; a target whose start failed still counts as built (its records
// are dropped, and the system runs without a log file).
bool setUpOwnLogging();

// The HostLogFn of the own logger; always 0. Without a process-wide logger it
// does nothing. Otherwise it hands the level, `extra2` as detail1, `source`
// as detail2, and the format with its arguments to the logger's wide logV;
// `category` and `extra1` are not used.
int fallbackHostLog(int32_t level, const char16_t* source, const char16_t* category,
                    const char16_t* extra1, const char16_t* extra2, const char16_t* format, ...);

// The published objects, null before setUpOwnLogging.
Logger* processLogger();
LogTargetDefault* processLogTarget();

}  // namespace brio
