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

int32_t MessageRouter::sendKestrelMessage(const std::u16string& name, const char16_t* payload,
                                          const char* peerAppID, const char* peerAppVersion) const {
    KestrelMessage message{};
    message.messageName = name.c_str();
    message.payload = payload;
    message.peerAppID = peerAppID;
    message.peerAppVersion = peerAppVersion;
    message.skipServiceForward = 0;
    return collaborators.ipc->sendMessage(&message);
}

}  // namespace trellis
