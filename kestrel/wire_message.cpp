// Bus bodies of Deliver, Broadcast and Forward. The endpoint appends and
// reads them one field at a time, sparing every message sd-bus's walk of a
// format string and an argument list; the copying readers, which the bus
// monitor also uses on bodies of any signature, read them as one format.
#include "kestrel/wire_message.h"

namespace kestrel {
namespace {

const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

int appendText(sd_bus_message* message, const char* text) {
    return sd_bus_message_append_basic(message, SD_BUS_TYPE_STRING, text);
}

int appendFlag(sd_bus_message* message, bool flag) {
    const int value = flag ? 1 : 0;
    return sd_bus_message_append_basic(message, SD_BUS_TYPE_BOOLEAN, &value);
}

// name, hasPayload, payload: the three fields both bodies start with.
int appendNameAndPayload(sd_bus_message* message, const WireTexts& wire) {
    int r = appendText(message, wire.name);
    if (r >= 0) r = appendFlag(message, wire.payload != nullptr);
    if (r >= 0) r = appendText(message, orEmpty(wire.payload));
    return r;
}

bool readText(sd_bus_message* message, const char** text) {
    *text = nullptr;
    if (sd_bus_message_read_basic(message, SD_BUS_TYPE_STRING, text) <= 0) return false;
    *text = orEmpty(*text);
    return true;
}

bool readFlag(sd_bus_message* message, bool* flag) {
    int value = 0;
    if (sd_bus_message_read_basic(message, SD_BUS_TYPE_BOOLEAN, &value) <= 0) return false;
    *flag = value != 0;
    return true;
}

bool readNameAndPayload(sd_bus_message* message, WireTexts& wire) {
    bool hasPayload = false;
    const char* payload = nullptr;
    if (!readText(message, &wire.name) || !readFlag(message, &hasPayload) ||
        !readText(message, &payload)) {
        return false;
    }
    wire.payload = hasPayload ? payload : nullptr;
    return true;
}

}  // namespace

int appendDeliver(sd_bus_message* message, const WireTexts& wire) {
    int r = appendNameAndPayload(message, wire);
    if (r >= 0) r = appendText(message, wire.senderAppID);
    if (r >= 0) r = appendText(message, wire.senderAppVersion);
    if (r >= 0) r = appendFlag(message, wire.skipServiceForward);
    return r;
}

int appendForward(sd_bus_message* message, const WireTexts& wire) {
    int r = appendNameAndPayload(message, wire);
    if (r >= 0) r = appendText(message, wire.senderAppID);
    if (r >= 0) r = appendText(message, wire.originAppID);
    if (r >= 0) r = appendText(message, wire.originAppVersion);
    return r;
}

std::optional<WireTexts> readDeliverTexts(sd_bus_message* message) {
    WireTexts wire;
    if (!readNameAndPayload(message, wire) || !readText(message, &wire.senderAppID) ||
        !readText(message, &wire.senderAppVersion) ||
        !readFlag(message, &wire.skipServiceForward)) {
        return std::nullopt;
    }
    return wire;
}

std::optional<WireTexts> readForwardTexts(sd_bus_message* message) {
    WireTexts wire;
    if (!readNameAndPayload(message, wire) || !readText(message, &wire.senderAppID) ||
        !readText(message, &wire.originAppID) || !readText(message, &wire.originAppVersion)) {
        return std::nullopt;
    }
    wire.skipServiceForward = true;
    return wire;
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
