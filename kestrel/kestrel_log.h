// The library's log: the HostLogFn given to initializeKestrel, used with
// source "KestrelWrapper" and a component name as category. Silent until a
// function is set. Any thread may log; the function is swapped atomically.
#pragma once

#include "util/log_channel.h"

namespace kestrel {

inline constinit trellis::LogChannel log{u"KestrelWrapper"};

}  // namespace kestrel
