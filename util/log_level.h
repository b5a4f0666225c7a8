// Log levels as numbers, shared by the host's log function, every component
// and the own logger. Larger is more severe.
#pragma once

#include <cstdint>

namespace trellis::LogLevel {
inline constexpr int32_t Trace = 10;
inline constexpr int32_t Debug = 20;
inline constexpr int32_t Info = 30;
inline constexpr int32_t Warn = 40;
inline constexpr int32_t Error = 50;
inline constexpr int32_t Fatal = 60;
inline constexpr int32_t None = 70;
}  // namespace trellis::LogLevel
