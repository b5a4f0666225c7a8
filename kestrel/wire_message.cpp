// Bus bodies of Deliver, Broadcast and Forward. The endpoint appends and
// reads them one field at a time, sparing every message sd-bus's walk of a
// format string and an argument list; the copying readers, which the bus
// monitor uses on bodies of any signature, copy what those readers borrow.
#include "kestrel/wire_message.h"

namespace kestrel {
namespace {

// Appends and reads D-Bus bodies one field at a time, with helpers for a single text or flag
// beneath functions for whole bodies. Deliver and Forward share their first three fields, so one
// helper pair handles that prefix and each body adds its own tail. Writers and readers must keep
// the same field order, because sd-bus steps through a body sequentially. A failure ends the
// sequence at once, with the earlier fields already appended or consumed.
const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

int appendText(sd_bus_message* message, const char* text) {
    return sd_bus_message_append_basic(message, SD_BUS_TYPE_STRING, text);
}

int appendFlag(sd_bus_message* message, bool flag) {
    // sd-bus reads a boolean through a pointer to int, so the address of a one-byte bool would
    // make it read past the object.
    const int value = flag ? 1 : 0;
    return sd_bus_message_append_basic(message, SD_BUS_TYPE_BOOLEAN, &value);
}

// name, hasPayload, payload: the three fields both bodies start with.
int appendNameAndPayload(sd_bus_message* message, const WireTexts& wire) {
    int r = appendText(message, wire.name);
    if (r >= 0) r = appendFlag(message, wire.payload != nullptr);
    // The text goes out even without a payload, since the signature is fixed: null travels as (0,
    // "") and an empty payload as (1, ""), told apart by the flag alone.
    if (r >= 0) r = appendText(message, orEmpty(wire.payload));
    return r;
}

bool readText(sd_bus_message* message, const char** text) {
    *text = nullptr;
    // Zero means the body has no further field and a negative value is an error; both count as a
    // failed read.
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
    // The Forward body has no such flag and appendForward ignores the field, so a forward reads
    // back as true whatever its sender had set.
    wire.skipServiceForward = true;
    return wire;
}

namespace {

// The borrowed texts copied, for a reader that keeps them past the message.
std::optional<WireMessage> copied(const std::optional<WireTexts>& texts) {
    if (!texts) return std::nullopt;
    WireMessage wire;
    // A successful readText never leaves null, and fields the body lacks keep their default "", so
    // among these texts only the payload needs a null test.
    wire.name = texts->name;
    if (texts->payload != nullptr) wire.payload = texts->payload;
    wire.senderAppID = texts->senderAppID;
    wire.senderAppVersion = texts->senderAppVersion;
    wire.originAppID = texts->originAppID;
    wire.originAppVersion = texts->originAppVersion;
    wire.skipServiceForward = texts->skipServiceForward;
    return wire;
}

}  // namespace

std::optional<WireMessage> readDeliver(sd_bus_message* message) {
    return copied(readDeliverTexts(message));
}

std::optional<WireMessage> readForward(sd_bus_message* message) {
    return copied(readForwardTexts(message));
}

KestrelMessage DeliveredMessage::view() const {
    // The record borrows from this object: changing, moving or destroying the object can leave its
    // pointers dangling.
    KestrelMessage record{};
    record.messageName = name.c_str();
    record.payload = payload.has_value() ? payload->c_str() : nullptr;
    record.peerAppID = peerAppID.c_str();
    record.peerAppVersion = peerAppVersion.c_str();
    record.skipServiceForward = skipServiceForward;
    return record;
}

}  // namespace kestrel
