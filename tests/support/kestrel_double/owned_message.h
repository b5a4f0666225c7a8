// OwnedMessage: the double's own copy of a KestrelMessage, texts and all, and
// the record view handed to a callback. A null text stays null. A value type;
// not shared between threads without the owner's lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "trellis/kestrel_wrapper.h"

namespace trellis::test {

struct OwnedMessage {
    std::optional<std::u16string> messageName;
    std::optional<std::u16string> payload;
    std::optional<std::string> peerAppID;
    std::optional<std::string> peerAppVersion;
    uint8_t skipServiceForward = 0;

    static OwnedMessage copyOf(const char16_t* messageName, const char16_t* payload,
                               const char* peerAppID, const char* peerAppVersion,
                               uint8_t skipServiceForward);
    static OwnedMessage copyOf(const KestrelMessage& message);

    // A record pointing into this object; valid while it lives unchanged.
    KestrelMessage view() const;
};

}  // namespace trellis::test
