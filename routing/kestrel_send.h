// Building the KestrelMessage records the router sends: the texts live in
// this object for the duration of the send.
#pragma once

#include <optional>
#include <string>

#include "trellis/kestrel_wrapper.h"

namespace trellis {

class OutgoingKestrelMessage {
public:
    // A null payload is sent as a null pointer; peer texts are UTF-8.
    OutgoingKestrelMessage(std::u16string messageName, std::optional<std::u16string> messagePayload,
                           std::string peerID, std::string peerVersion)
        : name(std::move(messageName)),
          payload(std::move(messagePayload)),
          peerAppID(std::move(peerID)),
          peerAppVersion(std::move(peerVersion)) {}

    int32_t sendWith(KestrelSendMessageFn sendMessage) {
        KestrelMessage message{};
        message.messageName = name.c_str();
        message.payload = payload ? payload->c_str() : nullptr;
        message.peerAppID = peerAppID.c_str();
        message.peerAppVersion = peerAppVersion.c_str();
        message.skipServiceForward = 0;
        return sendMessage(&message);
    }

private:
    std::u16string name;
    std::optional<std::u16string> payload;
    std::string peerAppID;
    std::string peerAppVersion;
};

}  // namespace trellis
