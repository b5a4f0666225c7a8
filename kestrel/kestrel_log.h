// The library's log: the HostLogFn given to initializeKestrel, used with
// source "KestrelWrapper" and a component name as category. Silent until a
// function is set. Any thread may log; the function is swapped atomically.
#pragma once

#include "trellis/trellis_host.h"
#include "util/log_call.h"
#include "util/log_level.h"

namespace kestrel {

void setLogFunction(HostLogFn fn);
HostLogFn logFunction();

template <typename... Args>
inline void log(int32_t level, const char16_t* category, const char16_t* format, Args... args) {
    trellis::callLogFunction(logFunction(), level, u"KestrelWrapper", category, format, args...);
}

}  // namespace kestrel
