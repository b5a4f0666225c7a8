// Log levels as numbers, shared by the host's log function, every component
// and the own logger. Larger is more severe. The numbers are the ABI's.
#pragma once

#include <cstdint>

#include "trellis/trellis_host.h"

namespace trellis::LogLevel {
inline constexpr int32_t Trace = TRELLIS_LOG_TRACE;
inline constexpr int32_t Debug = TRELLIS_LOG_DEBUG;
inline constexpr int32_t Info = TRELLIS_LOG_INFO;
inline constexpr int32_t Warn = TRELLIS_LOG_WARN;
inline constexpr int32_t Error = TRELLIS_LOG_ERROR;
inline constexpr int32_t Fatal = TRELLIS_LOG_FATAL;
inline constexpr int32_t None = TRELLIS_LOG_NONE;
}  // namespace trellis::LogLevel
