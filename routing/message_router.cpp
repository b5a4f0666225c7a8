// The router's construction and its tests of the collaborators. The handlers
// live beside it: core_messages.cpp (the host's commands),
// kestrel_messages.cpp (external applications' messages) and
// feature_capability.cpp.
#include "routing/message_router.h"

#include "ipc/kestrel_wrapper_interface.h"
#include "util/log_channel.h"

namespace trellis {

MessageRouter::MessageRouter(const RouterCollaborators& given)
    : tables(), supportedFeatures{u"missingfontwf"}, collaborators(given) {}

// Both sides name the messaging side's handler in these records.
bool MessageRouter::reachesHost() const {
    if (collaborators.applet == nullptr) {
        hostLog(LogLevel::Warn, u"MessageRouter",
                u"handleMsgFromKestrel: Could not get TrellisApplet instance!");
        return false;
    }
    if (collaborators.hostInterface == nullptr) {
        hostLog(LogLevel::Warn, u"MessageRouter",
                u"handleMsgFromKestrel: Could not get AppletCoreInterface instance!");
        return false;
    }
    return true;
}

bool MessageRouter::canSendToExternal() const {
    return collaborators.applet != nullptr && collaborators.ipc != nullptr &&
           collaborators.ipc->sendMessage != nullptr;
}

}  // namespace trellis
