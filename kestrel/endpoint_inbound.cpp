// What a participant does with each message it receives: which messages are
// its own, the checks on their senders (name ownership followed through the
// bus's NameOwnerChanged signals, and the sender's user), and the delivery to
// the callback. Runs on the endpoint's own thread only.
#include "kestrel/endpoint.h"

#include <unistd.h>

#include <cstring>

#include "kestrel/bus_names.h"
#include "kestrel/kestrel_log.h"
#include "util/utf8_codec.h"

namespace kestrel {
namespace {

using trellis::LogLevel::Debug;
using trellis::LogLevel::Warn;

constexpr const char16_t* kCategory = u"KestrelEndpoint";
constexpr const char* kRefusedError = "com.veltrix.Kestrel1.Refused";
constexpr const char* kClosingError = "com.veltrix.Kestrel1.Closing";
constexpr const char* kActivateName = "kestrel.Activate";
// Unique names are never reused on a bus, so their users can be remembered;
// the maps are only emptied when they grow this large.
constexpr std::size_t kMaxRememberedUsers = 1024;
constexpr std::size_t kMaxRememberedOwners = 4096;

const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

// The name and payload of a received message, as the callback gets them.
DeliveredMessage deliveredText(const WireMessage& wire) {
    DeliveredMessage delivered;
    delivered.name = trellis::utf8::toUtf16(wire.name.c_str());
    if (wire.payload) delivered.payload = trellis::utf8::toUtf16(wire.payload->c_str());
    return delivered;
}

}  // namespace

int Endpoint::onBusMessage(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto* self = static_cast<Endpoint*>(userdata);
    uint8_t type = 0;
    if (sd_bus_message_get_type(message, &type) < 0) return 0;
    if (type == SD_BUS_MESSAGE_METHOD_CALL &&
        std::strcmp(orEmpty(sd_bus_message_get_interface(message)), kInterface) == 0) {
        return self->handleMethodCall(message);
    }
    if (type == SD_BUS_MESSAGE_SIGNAL && sd_bus_message_is_signal(message, kInterface, kBroadcastMember) > 0) {
        return self->handleBroadcast(message);
    }
    return 0;
}

int Endpoint::handleMethodCall(sd_bus_message* message) {
    const char* sender = orEmpty(sd_bus_message_get_sender(message));
    const char* member = orEmpty(sd_bus_message_get_member(message));
    if (std::strcmp(orEmpty(sd_bus_message_get_path(message)), kObjectPath) != 0) return 0;
    if (stopping.load()) {
        if (sd_bus_message_get_expect_reply(message) > 0) {
            sd_bus_reply_method_errorf(message, kClosingError, "The participant is closing");
        }
        return 1;
    }
    if (std::strcmp(member, kDeliverMember) == 0) {
        acceptDeliver(message, sender);
    } else if (std::strcmp(member, kForwardMember) == 0) {
        acceptForward(message, sender);
    } else if (std::strcmp(member, kActivateMember) == 0) {
        acceptActivate(message, sender);
    } else {
        return 0;
    }
    return 1;
}

int Endpoint::handleBroadcast(sd_bus_message* message) {
    const char* sender = orEmpty(sd_bus_message_get_sender(message));
    if (stopping.load() || ownUniqueName == sender) return 1;
    acceptDeliver(message, sender);
    return 1;
}

void Endpoint::acceptDeliver(sd_bus_message* message, const char* sender) {
    const char* member = orEmpty(sd_bus_message_get_member(message));
    const auto wire = readDeliver(message);
    if (!wire) return refuse(message, member, sender, u"malformed message");
    if (!admit(message, member, sender, &wire->senderAppID)) return;
    DeliveredMessage delivered = deliveredText(*wire);
    delivered.peerAppID = wire->senderAppID;
    delivered.peerAppVersion = wire->senderAppVersion;
    delivered.skipServiceForward = wire->skipServiceForward ? 1 : 0;
    deliver(delivered);
}

// The forwarder must be an authenticated participant of this user; the
// original sender it names is then trusted as it stands.
void Endpoint::acceptForward(sd_bus_message* message, const char* sender) {
    const char* member = kForwardMember;
    if (ownAppID != serviceAppID) return refuse(message, member, sender, u"this participant is not the service");
    const auto wire = readForward(message);
    if (!wire) return refuse(message, member, sender, u"malformed message");
    if (!admit(message, member, sender, &wire->senderAppID)) return;
    DeliveredMessage delivered = deliveredText(*wire);
    delivered.peerAppID = wire->originAppID;
    delivered.peerAppVersion = wire->originAppVersion;
    delivered.skipServiceForward = 1;
    deliver(delivered);
}

// A request to come forward: any process of this user may ask; a requester
// that names itself must own that name.
void Endpoint::acceptActivate(sd_bus_message* message, const char* sender) {
    const char* member = kActivateMember;
    const char* requester = nullptr;
    const char* commandLine = nullptr;
    if (sd_bus_message_read(message, "ss", &requester, &commandLine) < 0) {
        return refuse(message, member, sender, u"malformed message");
    }
    const std::string requesterID = orEmpty(requester);
    if (!admit(message, member, sender, requesterID.empty() ? nullptr : &requesterID)) return;
    DeliveredMessage delivered;
    delivered.name = trellis::utf8::toUtf16(kActivateName);
    delivered.payload = trellis::utf8::toUtf16(orEmpty(commandLine));
    delivered.peerAppID = requesterID;
    delivered.skipServiceForward = 1;
    deliver(delivered);
}

// The checks every inbound call passes before the callback sees it: the
// sender owns the application id it claims (when it claims one) and runs as
// this user. A refused call is logged and, when its caller waits, answered
// with the refusal; an admitted one is acknowledged.
bool Endpoint::admit(sd_bus_message* message, const char* member, const char* sender,
                     const std::string* claimedAppID) {
    if (claimedAppID != nullptr && !senderOwns(member, sender, *claimedAppID)) {
        refuse(message, member, sender, u"it does not own the application id it claims");
        return false;
    }
    if (!senderIsSameUser(member, sender)) {
        refuse(message, member, sender, u"it runs as another user");
        return false;
    }
    acknowledge(message);
    return true;
}

bool Endpoint::senderOwns(const char* member, const char* sender, const std::string& claimedAppID) {
    const auto name = busNameForApp(claimedAppID);
    if (!name) return false;
    const auto owner = ownerOf(bus.get(), *name);
    if (owner && *owner == sender) return true;
    log(Warn, kCategory, u"%hs from %hs claims application id %hs, which it does not own", member, sender,
        claimedAppID.c_str());
    return false;
}

std::optional<std::string> Endpoint::ownerOf(sd_bus* b, const std::string& busName) {
    auto known = ownerByName.find(busName);
    if (known == ownerByName.end()) {
        if (ownerByName.size() >= kMaxRememberedOwners) ownerByName.clear();
        known = ownerByName.emplace(busName, nameOwner(b, busName).value_or(std::string())).first;
    }
    if (known->second.empty()) return std::nullopt;
    return known->second;
}

int Endpoint::onNameOwnerChanged(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto* self = static_cast<Endpoint*>(userdata);
    const char* name = nullptr;
    const char* oldOwner = nullptr;
    const char* newOwner = nullptr;
    if (sd_bus_message_read(message, "sss", &name, &oldOwner, &newOwner) < 0 || name == nullptr) return 0;
    if (self->ownerByName.size() >= kMaxRememberedOwners) self->ownerByName.clear();
    self->ownerByName[name] = orEmpty(newOwner);
    return 0;
}

bool Endpoint::senderIsSameUser(const char* member, const char* sender) {
    auto known = userByUniqueName.find(sender);
    if (known == userByUniqueName.end()) {
        const auto user = connectionUser(bus.get(), sender);
        if (!user) return false;
        if (userByUniqueName.size() >= kMaxRememberedUsers) userByUniqueName.clear();
        known = userByUniqueName.emplace(sender, *user).first;
    }
    if (known->second == geteuid()) return true;
    log(Warn, kCategory, u"%hs from %hs runs as user %u, not as this user", member, sender,
        static_cast<unsigned>(known->second));
    return false;
}

void Endpoint::refuse(sd_bus_message* message, const char* member, const char* sender, const char16_t* why) {
    log(Warn, kCategory, u"Refused %hs from %hs: %s", member, sender, why);
    if (sd_bus_message_get_expect_reply(message) > 0) {
        sd_bus_reply_method_errorf(message, kRefusedError, "Refused: %s", trellis::utf8::fromUtf16(why).c_str());
    }
}

// Answers a caller that waits, before the callback runs: the reply says the
// message arrived, not what the callback made of it.
void Endpoint::acknowledge(sd_bus_message* message) {
    if (sd_bus_message_get_expect_reply(message) > 0) sd_bus_reply_method_return(message, "");
}

void Endpoint::deliver(const DeliveredMessage& message) {
    if (callback == nullptr || stopping.load()) return;
    KestrelMessage record = message.view();
    const int32_t result = callback(&record);
    if (result != 0) log(Debug, kCategory, u"The callback answered %d", result);
}

}  // namespace kestrel
