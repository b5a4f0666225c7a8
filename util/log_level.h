// Log levels as numbers, shared by the host's log function, every component
// and the own logger. Larger is more severe. The numbers are the ABI's.
#pragma once

#include <cstdint>

#include "trellis/trellis_host.h"

namespace trellis {

// The levels by name; a level itself is a plain int32_t, as the ABI has it.
struct LogLevel {
    static constexpr int32_t Trace = TRELLIS_LOG_TRACE;
    static constexpr int32_t Debug = TRELLIS_LOG_DEBUG;
    static constexpr int32_t Info = TRELLIS_LOG_INFO;
    static constexpr int32_t Warn = TRELLIS_LOG_WARN;
    static constexpr int32_t Error = TRELLIS_LOG_ERROR;
    static constexpr int32_t Fatal = TRELLIS_LOG_FATAL;
    static constexpr int32_t None = TRELLIS_LOG_NONE;
};

}  // namespace trellis
