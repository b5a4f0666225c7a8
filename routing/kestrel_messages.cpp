// Messages from external applications, delivered by the messaging library on
// its own thread: registrations, the endpoint refresh, feature-capability
// requests, commands wrapped for the host, and general delivery to the host
// applets and external applications registered for a type, or to the service
// instance when nobody here takes the message.
#include "entry/applet_core_interface.h"
#include "entry/command_envelope.h"
#include "routing/message_names.h"
#include "routing/message_router.h"
#include "routing/registration_document.h"
#include "util/log_channel.h"
#include "util/string_utils.h"

namespace trellis {
namespace {

constexpr const char16_t* kCategory = u"MessageRouter";

// The sender's id or version as a wide text; empty when missing or unconvertible.
std::u16string senderText(const char* utf8) {
    std::u16string text;
    StringUtils::UTF8ToNative(utf8, text);
    return text;
}

std::u16string payloadOf(const KestrelMessage& message) {
    return message.payload != nullptr ? std::u16string(message.payload) : std::u16string();
}

std::u16string messageTypeOf(const KestrelMessage& message) {
    std::u16string_view name = message.messageName != nullptr ? message.messageName : u"";
    if (name.substr(0, kSuiteMessagePrefix.size()) == kSuiteMessagePrefix) {
        name.remove_prefix(kSuiteMessagePrefix.size());
    }
    return std::u16string(name);
}

bool takesSendersIdentity(const std::u16string& message) {
    return message == u"ContainerMenuItemClicked" || message == u"QuitUI" ||
           message == u"OnUIQuitConfirmationCancel";
}

bool isRegistrationCommand(const std::u16string& message) {
    return message == u"vtsc.core.AppletRegistration" ||
           message == u"vtsc.core.AppletUnRegistration";
}

// Senders whose messages never travel on to the service.
bool neverForwarded(const std::u16string& senderID) {
    return senderID == u"ZHUB" || senderID == u"INVALID";
}

}  // namespace

int32_t MessageRouter::handleMsgFromKestrel(const KestrelMessage* message) {
    if (message == nullptr) {
        hostLog(LogLevel::Warn, kCategory, u"handleMsgFromKestrel: Null kestrel message pointer!");
        return 1;
    }
    if (!reachesHost()) return 1;

    const std::u16string type = messageTypeOf(*message);
    if (type == kExternalRegisterType) return handleExternalPPRegistrationRequest(*message, true);
    if (type == kExternalUnregisterType)
        return handleExternalPPRegistrationRequest(*message, false);
    if (type == kRefreshEndpointsType) return 0;
    if (type == kFeatureCapabilityRequestType) return handleFeatureCapabilityRequest(*message);
    if (type == kAppletMessageType) {
        deliverAppletMessage(*message);
        return 0;
    }
    return deliverGenerally(*message, type);
}

void MessageRouter::deliverAppletMessage(const KestrelMessage& message) {
    CommandRecord command = parseCommandXml(payloadOf(message));
    command.externalOrigin = true;
    if (isRegistrationCommand(command.message)) {
        command.sourceID = senderText(message.peerAppID);
        command.sourceVersion = senderText(message.peerAppVersion);
        command.targetType = u"Core";
    }
    if (takesSendersIdentity(command.message)) {
        command.sourceID = senderText(message.peerAppID);
        command.sourceVersion = senderText(message.peerAppVersion);
    }
    collaborators.hostInterface->sendCommand(command);
}

int32_t MessageRouter::deliverGenerally(const KestrelMessage& message, const std::u16string& type) {
    if (type == kStartedUpType) recordStartedUpNotice(message);

    InternalRouteSet targets;
    tables.getInternalTargets(type, targets);
    const std::u16string senderID = senderText(message.peerAppID);
    const std::u16string senderVersion = senderText(message.peerAppVersion);
    const std::u16string data = payloadOf(message);
    deliverToApplets(targets, AppletDelivery{type, data, senderID, senderVersion, true});

    if (!canSendToExternal()) return 1;
    const bool deliveredOutward = forwardToExternalTargets(type, data);
    if (!targets.empty() || deliveredOutward) return 0;

    if (!collaborators.applet->serviceInstance && message.skipServiceForward == 0 &&
        !neverForwarded(senderID)) {
        return forwardMessageToService(&message);
    }
    return 0;
}

void MessageRouter::recordStartedUpNotice(const KestrelMessage& message) {
    std::u16string appID;
    std::u16string appVersion;
    const bool haveID = StringUtils::UTF8ToNative(message.peerAppID, appID);
    const bool haveVersion = StringUtils::UTF8ToNative(message.peerAppVersion, appVersion);
    tables.recordStartedUpPair(haveID ? &appID : nullptr, haveVersion ? &appVersion : nullptr);
}

int32_t MessageRouter::handleExternalPPRegistrationRequest(const KestrelMessage& message,
                                                           bool registering) {
    if (collaborators.applet == nullptr) {
        hostLog(LogLevel::Warn, kCategory,
                u"handleExternalPPRegistrationRequest: Could not get TrellisApplet instance!");
        return 1;
    }
    if (!collaborators.applet->serviceInstance) return forwardMessageToService(&message);

    const ExternalRouteEntry entry{senderText(message.peerAppID),
                                   senderText(message.peerAppVersion)};
    return applyRegistrationDocument(payloadOf(message),
                                     u"No msgType nodes in (external) registration message!",
                                     [&](const RegisteredType& type) {
                                         if (registering) {
                                             tables.addExternalRoute(type.messageType, entry);
                                         } else {
                                             tables.removeExternalRoute(type.messageType, entry);
                                         }
                                     });
}

int32_t MessageRouter::forwardMessageToService(const KestrelMessage* message) {
    if (message == nullptr) return 1;
    if (collaborators.applet == nullptr) {
        hostLog(LogLevel::Warn, kCategory,
                u"handleMsgFromKestrel: Could not get TrellisApplet instance!");
        return 1;
    }
    if (!canSendToExternal()) return 1;
    const std::u16string name =
        suiteMessageName(kForwardToServiceMarker,
                         message->messageName != nullptr ? message->messageName : u"");
    return sendKestrelMessage(name, message->payload, message->peerAppID, message->peerAppVersion);
}

}  // namespace trellis
