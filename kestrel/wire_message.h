// The bodies of the library's bus messages and their conversion from and to
// KestrelMessage records. On the bus every text is UTF-8; names and payloads
// are UTF-16 on both ends, so unpaired surrogates arrive as U+FFFD. Value
// types; stateless functions, any thread.
//
//   Deliver / Broadcast (s name, b hasPayload, s payload,
//                        s senderAppID, s senderAppVersion, b skipServiceForward)
//   Forward             (s name, b hasPayload, s payload,
//                        s forwarderAppID, s originAppID, s originAppVersion)
//   Activate            (s requesterAppID, s commandLine)
#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <optional>
#include <string>

#include "trellis/kestrel_wrapper.h"

namespace kestrel {

// A message as it travels: who sent it (claimed, checked by the receiver)
// and, for a forward, whom it came from originally.
struct WireMessage {
    std::string name;
    std::optional<std::string> payload;
    std::string senderAppID;       // Deliver: the sender; Forward: the forwarder
    std::string senderAppVersion;  // Deliver only
    std::string originAppID;       // Forward only
    std::string originAppVersion;  // Forward only
    bool skipServiceForward = false;
};

// The same fields borrowed, as the sending side builds them and as the
// receiving side reads them: no text is copied. A null payload is none. The
// texts read from a message live as long as the message.
struct WireTexts {
    const char* name = "";
    const char* payload = nullptr;
    const char* senderAppID = "";       // Deliver: the sender; Forward: the forwarder
    const char* senderAppVersion = "";  // Deliver only
    const char* originAppID = "";       // Forward only
    const char* originAppVersion = "";  // Forward only
    bool skipServiceForward = false;
};

// Appends the body of a Deliver/Broadcast, or of a Forward; negative errno on failure.
int appendDeliver(sd_bus_message* message, const WireTexts& wire);
int appendForward(sd_bus_message* message, const WireTexts& wire);
// Reads them back, borrowed, from a body whose signature was checked (an
// object vtable's method, say); nullopt when a field cannot be read.
std::optional<WireTexts> readDeliverTexts(sd_bus_message* message);
std::optional<WireTexts> readForwardTexts(sd_bus_message* message);
// Reads them back, copied; nullopt when the body does not start with that
// signature.
std::optional<WireMessage> readDeliver(sd_bus_message* message);
std::optional<WireMessage> readForward(sd_bus_message* message);

// What a callback receives: the library's own copy, valid while it lives.
struct DeliveredMessage {
    std::u16string name;
    std::optional<std::u16string> payload;
    std::string peerAppID;
    std::string peerAppVersion;
    uint8_t skipServiceForward = 0;

    KestrelMessage view() const;
};

}  // namespace kestrel
