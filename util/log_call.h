// Calling a HostLogFn safely from C++: the arguments must be values that a C
// variadic call can carry (numbers and pointers), never std::u16string.
// Used by the utility log function and by the applet's hostLog.
#pragma once

#include <type_traits>

#include "trellis/trellis_host.h"

namespace trellis {

template <typename... Args>
inline void callLogFunction(HostLogFn fn, int32_t level, const char16_t* source,
                            const char16_t* category, const char16_t* format, Args... args) {
    static_assert(((std::is_arithmetic_v<Args> || std::is_pointer_v<Args> ||
                    std::is_enum_v<Args>) && ...),
                  "log arguments must be numbers or pointers (use .c_str())");
    if (fn != nullptr) fn(level, source, category, u"", u"", format, args...);
}

}  // namespace trellis
