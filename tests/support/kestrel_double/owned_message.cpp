// Copies of KestrelMessage texts and the record views over them.
#include "tests/support/kestrel_double/owned_message.h"

namespace trellis::test {
namespace {

// Turns the raw pointers of a record into owned strings and back again. Both copyOf overloads end
// in the one taking separate texts, which runs each through copyText, and view reverses this with
// pointerTo. An empty optional stands for a null pointer, so null and "" remain distinct through
// the round trip.
template <typename Char>
std::optional<std::basic_string<Char>> copyText(const Char* text) {
    if (text == nullptr) return std::nullopt;
    return std::basic_string<Char>(text);
}

template <typename Char>
const Char* pointerTo(const std::optional<std::basic_string<Char>>& text) {
    // c_str() points into the caller's stored string, which is why the parameter is a reference:
    // with a by-value copy the returned pointer would dangle.
    return text ? text->c_str() : nullptr;
}

}  // namespace

OwnedMessage OwnedMessage::copyOf(const char16_t* messageName, const char16_t* payload,
                                  const char* peerAppID, const char* peerAppVersion,
                                  uint8_t skipServiceForward) {
    OwnedMessage copy;
    copy.messageName = copyText(messageName);
    copy.payload = copyText(payload);
    copy.peerAppID = copyText(peerAppID);
    copy.peerAppVersion = copyText(peerAppVersion);
    copy.skipServiceForward = skipServiceForward;
    return copy;
}

OwnedMessage OwnedMessage::copyOf(const KestrelMessage& message) {
    return copyOf(message.messageName, message.payload, message.peerAppID, message.peerAppVersion,
                  message.skipServiceForward);
}

KestrelMessage OwnedMessage::view() const {
    KestrelMessage message{};
    message.messageName = pointerTo(messageName);
    message.payload = pointerTo(payload);
    message.peerAppID = pointerTo(peerAppID);
    message.peerAppVersion = pointerTo(peerAppVersion);
    message.skipServiceForward = skipServiceForward;
    return message;
}

}  // namespace trellis::test
