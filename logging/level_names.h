// The texts of the log levels as record lines print them, and back. Used by
// the record line formatter and its parser.
#pragma once

#include <cstdint>
#include <string_view>

namespace brio {

// "TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL", "NONE"; "ALL" otherwise.
const char16_t* levelName(int32_t level);

// The level of one of the seven names (exact, upper case). False, `level`
// untouched, for any other text, "ALL" included: it stands for every level
// without a name of its own.
bool levelOfName(std::u16string_view name, int32_t& level);

// "ALL", the name of the levels without one of their own.
inline constexpr char16_t kUnnamedLevelName[] = u"ALL";

}  // namespace brio
