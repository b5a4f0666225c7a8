// The router's construction. The handlers live beside it: core_messages.cpp
// (the host's commands), kestrel_messages.cpp (external applications'
// messages) and feature_capability.cpp.
#include "routing/message_router.h"

namespace trellis {

MessageRouter::MessageRouter() : tables(), supportedFeatures{u"missingfontwf"} {}

}  // namespace trellis
