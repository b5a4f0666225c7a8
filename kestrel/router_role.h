// Whether a participant is a Trellis instance, a router: its callback lives
// in an applet library, one that exports the applet entry points
// "initialize", "processMessage" and "finalize". A router claims a second
// bus name (routerNameForApp), which the service requires of a forwarder.
// Stateless, any thread.
#pragma once

#include "trellis/kestrel_wrapper.h"

namespace kestrel {

bool callbackIsInApplet(KestrelCallback callback);

}  // namespace kestrel
