// The log function of the utility classes (XMLParser, StringUtils, FileUtils,
// NativeLibrary): the host's logCallback as initWithHost stored it. Records go
// out with source "BRIOUtils" and the class name as category; without a
// function set the utilities are silent. Any thread may log; the pointer is
// set during start-up.
#pragma once

#include "trellis/trellis_host.h"
#include "util/log_call.h"

namespace trellis {

void setUtilityLogFunction(HostLogFn fn);
HostLogFn utilityLogFunction();

template <typename... Args>
inline void utilityLog(int32_t level, const char16_t* category, const char16_t* format,
                       Args... args) {
    callLogFunction(utilityLogFunction(), level, u"BRIOUtils", category, format, args...);
}

}  // namespace trellis
