// The texts of the log levels as record lines print them. Used by the record
// line formatter.
#pragma once

#include <cstdint>

namespace brio {

// "TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL", "NONE"; "ALL" otherwise.
const char16_t* levelName(int32_t level);

}  // namespace brio
