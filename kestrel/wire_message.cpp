// Bus bodies of Deliver, Broadcast and Forward.
#include "kestrel/wire_message.h"

namespace kestrel {
namespace {

const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

int appendDeliver(sd_bus_message* message, const WireMessage& wire) {
    return sd_bus_message_append(message, "sbsssb", wire.name.c_str(),
                                 wire.payload.has_value() ? 1 : 0,
                                 wire.payload.value_or(std::string()).c_str(),
                                 wire.senderAppID.c_str(), wire.senderAppVersion.c_str(),
                                 wire.skipServiceForward ? 1 : 0);
}

int appendForward(sd_bus_message* message, const WireMessage& wire) {
    return sd_bus_message_append(message, "sbssss", wire.name.c_str(),
                                 wire.payload.has_value() ? 1 : 0,
                                 wire.payload.value_or(std::string()).c_str(),
                                 wire.senderAppID.c_str(), wire.originAppID.c_str(),
                                 wire.originAppVersion.c_str());
}

std::optional<WireMessage> readDeliver(sd_bus_message* message) {
    const char* name = nullptr;
    int hasPayload = 0;
    const char* payload = nullptr;
    const char* sender = nullptr;
    const char* version = nullptr;
    int skip = 0;
    if (sd_bus_message_read(message, "sbsssb", &name, &hasPayload, &payload, &sender, &version,
                            &skip) < 0) {
        return std::nullopt;
    }
    WireMessage wire;
    wire.name = orEmpty(name);
    if (hasPayload) wire.payload = orEmpty(payload);
    wire.senderAppID = orEmpty(sender);
    wire.senderAppVersion = orEmpty(version);
    wire.skipServiceForward = skip != 0;
    return wire;
}

std::optional<WireMessage> readForward(sd_bus_message* message) {
    const char* name = nullptr;
    int hasPayload = 0;
    const char* payload = nullptr;
    const char* forwarder = nullptr;
    const char* origin = nullptr;
    const char* originVersion = nullptr;
    if (sd_bus_message_read(message, "sbssss", &name, &hasPayload, &payload, &forwarder, &origin,
                            &originVersion) < 0) {
        return std::nullopt;
    }
    WireMessage wire;
    wire.name = orEmpty(name);
    if (hasPayload) wire.payload = orEmpty(payload);
    wire.senderAppID = orEmpty(forwarder);
    wire.originAppID = orEmpty(origin);
    wire.originAppVersion = orEmpty(originVersion);
    wire.skipServiceForward = true;
    return wire;
}

KestrelMessage DeliveredMessage::view() const {
    KestrelMessage record{};
    record.messageName = name.c_str();
    record.payload = payload.has_value() ? payload->c_str() : nullptr;
    record.peerAppID = peerAppID.c_str();
    record.peerAppVersion = peerAppVersion.c_str();
    record.skipServiceForward = skipServiceForward;
    return record;
}

}  // namespace kestrel
