// What a participant does with each message it receives: the object's
// vtable (methods, the Broadcast signal, read-only properties), the owner
// changes it trusts, the delivery to the callback of every message that
// passed its sender checks (inbound_checks.h), and the answer to Routes.
// Runs on the endpoint's own thread, with the connection lock held.
#include "kestrel/endpoint.h"

#include <cstring>

#include "kestrel/bus_names.h"
#include "kestrel/kestrel_log.h"
#include "kestrel/route_listing.h"
#include "util/utf8_codec.h"

namespace kestrel {
namespace {

constexpr int32_t Debug = trellis::LogLevel::Debug;
constexpr int32_t Warn = trellis::LogLevel::Warn;

constexpr const char16_t* kCategory = u"KestrelEndpoint";
constexpr const char* kRefusedError = "com.veltrix.Kestrel1.Refused";
constexpr const char* kClosingError = "com.veltrix.Kestrel1.Closing";
constexpr const char* kActivateName = "kestrel.Activate";

const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

// A received call or broadcast with the name and payload the callback gets,
// converted from the texts borrowed from the message itself.
InboundMessage inboundFrom(sd_bus_message* message, const char* member, const WireTexts& wire) {
    InboundMessage inbound;
    inbound.message.reset(sd_bus_message_ref(message));
    inbound.member = member;
    inbound.sender = orEmpty(sd_bus_message_get_sender(message));
    inbound.delivered.name = trellis::toUtf16(wire.name);
    if (wire.payload) inbound.delivered.payload = trellis::toUtf16(wire.payload);
    return inbound;
}

// A Deliver or a Broadcast: the sender must own the id it names as its own.
InboundMessage inboundDeliver(sd_bus_message* message, const char* member, const WireTexts& wire) {
    InboundMessage inbound = inboundFrom(message, member, wire);
    inbound.claimedAppID = wire.senderAppID;
    inbound.delivered.peerAppID = wire.senderAppID;
    inbound.delivered.peerAppVersion = wire.senderAppVersion;
    inbound.delivered.skipServiceForward = wire.skipServiceForward ? 1 : 0;
    return inbound;
}

const char16_t* reasonText(Refusal reason) {
    switch (reason) {
        case Refusal::ClaimNotOwned: return u"it does not own the application id it claims";
        case Refusal::OtherUser: return u"it runs as another user";
        case Refusal::NotRouter: return u"it is not a Trellis instance";
        case Refusal::NotService: return u"this participant is not the service";
        case Refusal::Malformed: return u"malformed message";
        default: return u"refused";  // the waiting room answers its refusals itself
    }
}

// Answers a refusal, and logs it when `logged` (within its sender's allowance).
void refuse(sd_bus_message* message, const char* member, const std::string& sender, Refusal reason,
            bool logged) {
    const char16_t* why = reasonText(reason);
    if (logged) log(Warn, kCategory, u"Refused %hs from %hs: %s", member, sender.c_str(), why);
    if (sd_bus_message_get_expect_reply(message) > 0) {
        sd_bus_reply_method_errorf(message, kRefusedError, "Refused: %s",
                                   trellis::fromUtf16(why).c_str());
    }
}

// A body that sd-bus let through as matching the signature but that cannot
// be read is answered as a wrong signature would be.
int invalidArguments(sd_bus_message* message, const char* member, bool logged) {
    if (logged) {
        log(Warn, kCategory, u"Refused %hs from %hs: malformed message", member,
            orEmpty(sd_bus_message_get_sender(message)));
    }
    return sd_bus_reply_method_errorf(message, SD_BUS_ERROR_INVALID_ARGS,
                                      "Unreadable arguments to %s", member);
}

#define KESTREL_MESSAGE_ARGS SD_BUS_PARAM(name) SD_BUS_PARAM(hasPayload) SD_BUS_PARAM(payload)
#define KESTREL_DELIVER_ARGS                                                      \
    KESTREL_MESSAGE_ARGS SD_BUS_PARAM(senderAppID) SD_BUS_PARAM(senderAppVersion) \
        SD_BUS_PARAM(skipServiceForward)

}  // namespace

// Every method is open to any caller at the bus level (UNPRIVILEGED): the
// library's own checks decide who may send what.
const sd_bus_vtable Endpoint::kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD_WITH_NAMES(kDeliverMember, kDeliverSignature, KESTREL_DELIVER_ARGS, "", "",
                             &Endpoint::onDeliver, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD_WITH_NAMES(kForwardMember, kForwardSignature,
                             KESTREL_MESSAGE_ARGS SD_BUS_PARAM(forwarderAppID)
                                 SD_BUS_PARAM(originAppID) SD_BUS_PARAM(originAppVersion),
                             "", "", &Endpoint::onForward, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD_WITH_NAMES(kActivateMember, kActivateSignature,
                             SD_BUS_PARAM(requesterAppID) SD_BUS_PARAM(commandLine), "", "",
                             &Endpoint::onActivate, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD_WITH_NAMES(kRoutesMember, "", "", kRoutesReplySignature, SD_BUS_PARAM(routes),
                             &Endpoint::onRoutes, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL_WITH_NAMES(kBroadcastMember, kDeliverSignature, KESTREL_DELIVER_ARGS, 0),
    SD_BUS_PROPERTY("ApplicationID", "s", &Endpoint::getApplicationID, 0,
                    SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ApplicationVersion", "s", &Endpoint::getApplicationVersion, 0,
                    SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IsService", "b", &Endpoint::getIsService, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IsRouter", "b", &Endpoint::getIsRouter, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END,
};

int Endpoint::onDeliver(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto* self = static_cast<Endpoint*>(userdata);
    self->connection.assertHeld();
    if (self->answerIfClosing(message)) return 1;
    const auto wire = readDeliverTexts(message);
    if (!wire) {
        const std::string sender = orEmpty(sd_bus_message_get_sender(message));
        return invalidArguments(message, kDeliverMember,
                                self->mayLogRefusal(sender, Refusal::Malformed));
    }
    self->checks->take(inboundDeliver(message, kDeliverMember, *wire));
    return 1;
}

// Only the service takes a forward, only from a Trellis instance (which owns
// the router name of the id it forwards as); the original sender it names is
// then trusted as it stands.
int Endpoint::onForward(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto* self = static_cast<Endpoint*>(userdata);
    self->connection.assertHeld();
    if (self->answerIfClosing(message)) return 1;
    const std::string sender = orEmpty(sd_bus_message_get_sender(message));
    if (self->ownAppID != self->serviceAppID) {
        refuse(message, kForwardMember, sender, Refusal::NotService,
               self->mayLogRefusal(sender, Refusal::NotService));
        return 1;
    }
    const auto wire = readForwardTexts(message);
    if (!wire) {
        return invalidArguments(message, kForwardMember,
                                self->mayLogRefusal(sender, Refusal::Malformed));
    }
    InboundMessage inbound = inboundFrom(message, kForwardMember, *wire);
    inbound.claimedAppID = wire->senderAppID;
    inbound.fromRouterOnly = true;
    inbound.delivered.peerAppID = wire->originAppID;
    inbound.delivered.peerAppVersion = wire->originAppVersion;
    inbound.delivered.skipServiceForward = 1;
    self->checks->take(std::move(inbound));
    return 1;
}

// A request to come forward: any process of this user may ask; a requester
// that names itself must own that name.
int Endpoint::onActivate(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto* self = static_cast<Endpoint*>(userdata);
    self->connection.assertHeld();
    if (self->answerIfClosing(message)) return 1;
    const char* requester = nullptr;
    const char* commandLine = nullptr;
    if (sd_bus_message_read(message, kActivateSignature, &requester, &commandLine) < 0) {
        const std::string sender = orEmpty(sd_bus_message_get_sender(message));
        return invalidArguments(message, kActivateMember,
                                self->mayLogRefusal(sender, Refusal::Malformed));
    }
    WireTexts wire;
    wire.name = kActivateName;
    wire.payload = orEmpty(commandLine);
    InboundMessage inbound = inboundFrom(message, kActivateMember, wire);
    if (*orEmpty(requester) != '\0') inbound.claimedAppID = requester;
    inbound.delivered.peerAppID = orEmpty(requester);
    inbound.delivered.skipServiceForward = 1;
    self->checks->take(std::move(inbound));
    return 1;
}

// The route tables, for a caller of this user only: the call waits for the
// caller's user like any message, behind that caller's earlier messages, so
// it sees what they changed.
int Endpoint::onRoutes(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto* self = static_cast<Endpoint*>(userdata);
    self->connection.assertHeld();
    if (self->answerIfClosing(message)) return 1;
    InboundMessage inbound;
    inbound.message.reset(sd_bus_message_ref(message));
    inbound.member = kRoutesMember;
    inbound.sender = orEmpty(sd_bus_message_get_sender(message));
    inbound.asksForRoutes = true;
    self->checks->take(std::move(inbound));
    return 1;
}

int Endpoint::onBroadcast(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto* self = static_cast<Endpoint*>(userdata);
    self->connection.assertHeld();
    const std::string sender = orEmpty(sd_bus_message_get_sender(message));
    if (self->stopping.load() || self->ownUniqueName == sender) return 1;
    const auto wire = sd_bus_message_has_signature(message, kDeliverSignature) > 0
                          ? readDeliverTexts(message)
                          : std::nullopt;
    if (!wire) {
        refuse(message, kBroadcastMember, sender, Refusal::Malformed,
               self->mayLogRefusal(sender, Refusal::Malformed));
        return 1;
    }
    self->checks->take(inboundDeliver(message, kBroadcastMember, *wire));
    return 1;
}

// sd-bus lets a signal from any sender through a match rule that names a
// well-known sender, so the driver is checked here: any peer could send a
// NameOwnerChanged signal straight to this connection.
int Endpoint::onNameOwnerChanged(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto* self = static_cast<Endpoint*>(userdata);
    self->connection.assertHeld();
    const char* sender = orEmpty(sd_bus_message_get_sender(message));
    if (std::strcmp(sender, kDriverName) != 0) {
        if (self->mayLogRefusal(sender, Refusal::ForgedOwner)) {
            log(Warn, kCategory,
                u"Ignored a NameOwnerChanged signal from %hs: only the bus says who owns a name",
                sender);
        }
        return 1;
    }
    const char* name = nullptr;
    const char* oldOwner = nullptr;
    const char* newOwner = nullptr;
    if (sd_bus_message_read(message, "sss", &name, &oldOwner, &newOwner) < 0 || name == nullptr)
        return 0;
    self->checks->ownerChanged(name, orEmpty(oldOwner), orEmpty(newOwner));
    return 0;
}

bool Endpoint::answerIfClosing(sd_bus_message* message) {
    if (!stopping.load()) return false;
    if (message != nullptr && sd_bus_message_is_method_call(message, nullptr, nullptr) > 0 &&
        sd_bus_message_get_expect_reply(message) > 0) {
        sd_bus_reply_method_errorf(message, kClosingError, "The participant is closing");
    }
    return true;
}

bool Endpoint::mayLogRefusal(const std::string& sender, Refusal reason) {
    return refusals.admit(sender, reason, RefusalLog::Clock::now());
}

// The order of the checks decides which refusal a sender that fails several
// of them gets: the claimed id first, then the user, then the router name.
// An admitted call is acknowledged before the callback runs: the reply says
// the message arrived, not what the callback made of it.
void Endpoint::admitOrRefuse(InboundMessage inbound) {
    connection.assertHeld();
    sd_bus_message* message = inbound.message.get();
    if (answerIfClosing(message)) return;
    if (inbound.asksForRoutes) return answerRoutes(inbound);
    if (inbound.ownsClaimedID == Check::Failed) {
        const bool logged = mayLogRefusal(inbound.sender, Refusal::ClaimNotOwned);
        if (logged) {
            log(Warn, kCategory, u"%hs from %hs claims application id %hs, which it does not own",
                inbound.member, inbound.sender.c_str(), inbound.claimedAppID->c_str());
        }
        return refuse(message, inbound.member, inbound.sender, Refusal::ClaimNotOwned, logged);
    }
    if (inbound.sameUser == Check::Failed) {
        const bool logged = mayLogRefusal(inbound.sender, Refusal::OtherUser);
        if (logged && inbound.senderUser) {
            log(Warn, kCategory, u"%hs from %hs runs as user %u, not as this user", inbound.member,
                inbound.sender.c_str(), static_cast<unsigned>(*inbound.senderUser));
        }
        return refuse(message, inbound.member, inbound.sender, Refusal::OtherUser, logged);
    }
    if (inbound.ownsRouterName == Check::Failed) {
        return refuse(message, inbound.member, inbound.sender, Refusal::NotRouter,
                      mayLogRefusal(inbound.sender, Refusal::NotRouter));
    }
    if (sd_bus_message_get_expect_reply(message) > 0) sd_bus_reply_method_return(message, "");
    deliver(inbound.delivered);
}

// Another user learns nothing, not even whether there are route tables; the
// errors are the standard ones, so that any D-Bus tool can tell them apart.
void Endpoint::answerRoutes(const InboundMessage& inbound) {
    sd_bus_message* message = inbound.message.get();
    if (inbound.sameUser != Check::Passed) {
        if (inbound.senderUser) {
            log(Warn, kCategory, u"%hs from %hs runs as user %u, not as this user", inbound.member,
                inbound.sender.c_str(), static_cast<unsigned>(*inbound.senderUser));
        }
        log(Warn, kCategory, u"Refused %hs from %hs: %s", inbound.member, inbound.sender.c_str(),
            u"it runs as another user");
        sd_bus_reply_method_errorf(message, SD_BUS_ERROR_ACCESS_DENIED,
                                   "Refused: it runs as another user");
        return;
    }
    if (sd_bus_message_get_expect_reply(message) <= 0) return;
    const std::optional<RouteListing> listing = readRouteSource();
    if (!listing) {
        sd_bus_reply_method_errorf(message, SD_BUS_ERROR_NOT_SUPPORTED,
                                   "Not a Trellis instance: there are no route tables");
        return;
    }
    sd_bus_message* raw = nullptr;
    if (sd_bus_message_new_method_return(message, &raw) < 0) return;
    const MessagePtr reply(raw);
    const int appended = appendRouteListing(reply.get(), *listing);
    if (appended < 0) {
        log(Warn, kCategory, u"Could not answer %hs from %hs: %hs", inbound.member,
            inbound.sender.c_str(), std::strerror(-appended));
        sd_bus_reply_method_errorf(message, SD_BUS_ERROR_FAILED,
                                   "The route tables could not be sent");
        return;
    }
    sd_bus_send(nullptr, reply.get(), nullptr);
}

void Endpoint::deliver(const DeliveredMessage& message) {
    if (callback == nullptr || stopping.load()) return;
    KestrelMessage record = message.view();
    const int32_t result = callback(&record);
    if (result != 0) log(Debug, kCategory, u"The callback answered %d", result);
}

int Endpoint::getApplicationID(sd_bus*, const char*, const char*, const char*,
                               sd_bus_message* reply, void* userdata, sd_bus_error*) {
    return sd_bus_message_append(reply, "s", static_cast<Endpoint*>(userdata)->ownAppID.c_str());
}

int Endpoint::getApplicationVersion(sd_bus*, const char*, const char*, const char*,
                                    sd_bus_message* reply, void* userdata, sd_bus_error*) {
    return sd_bus_message_append(reply, "s", static_cast<Endpoint*>(userdata)->ownVersion.c_str());
}

int Endpoint::getIsService(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                           void* userdata, sd_bus_error*) {
    const auto* self = static_cast<Endpoint*>(userdata);
    return sd_bus_message_append(reply, "b", self->ownAppID == self->serviceAppID ? 1 : 0);
}

int Endpoint::getIsRouter(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                          void* userdata, sd_bus_error*) {
    return sd_bus_message_append(reply, "b",
                                 static_cast<Endpoint*>(userdata)->ownRouterName.empty() ? 0 : 1);
}

}  // namespace kestrel
