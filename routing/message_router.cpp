// MessageRouter's operations: its construction and the tests of its
// collaborators; the host's commands (registrations of host applets, and
// delivery to the applets and external applications registered for a
// command's type, then to the command's own target application); the
// messages of external applications, delivered by the messaging library on
// its own thread (registrations, the endpoint refresh, feature-capability
// requests answered with a small response document, commands wrapped for the
// host, and general delivery to the registered host applets and external
// applications, or to the service instance when nobody here takes the
// message); and the registration document that both sides read alike. The
// tables are read only through their lookups, and nothing is sent while a
// table lock is held.
#include "routing/message_router.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "entry/applet_core_interface.h"
#include "entry/command_envelope.h"
#include "ipc/kestrel_wrapper_interface.h"
#include "routing/feature_capability_response.h"
#include "routing/message_names.h"
#include "util/log_channel.h"
#include "util/string_utils.h"
#include "xml/xml_parser.h"
#include "xml/xml_to_json.h"

namespace trellis {

MessageRouter::MessageRouter(const RouterCollaborators& given)
    : tables(), supportedFeatures{u"missingfontwf"}, collaborators(given) {}

// Both sides name the messaging side's handler in these records.
bool MessageRouter::reachesHost() const {
    if (collaborators.applet == nullptr) {
        hostLog(LogLevel::Warn, u"MessageRouter",
                u"handleMsgFromKestrel: Could not get TrellisApplet instance!");
        return false;
    }
    if (collaborators.hostInterface == nullptr) {
        hostLog(LogLevel::Warn, u"MessageRouter",
                u"handleMsgFromKestrel: Could not get AppletCoreInterface instance!");
        return false;
    }
    return true;
}

bool MessageRouter::canSendToExternal() const {
    return collaborators.applet != nullptr && collaborators.ipc != nullptr &&
           collaborators.ipc->sendMessage != nullptr;
}

int32_t MessageRouter::sendKestrelMessage(const std::u16string& name, const char16_t* payload,
                                          const char* peerAppID, const char* peerAppVersion) const {
    KestrelMessage message{};
    message.messageName = name.c_str();
    message.payload = payload;
    message.peerAppID = peerAppID;
    message.peerAppVersion = peerAppVersion;
    message.skipServiceForward = 0;
    return collaborators.ipc->sendMessage(&message);
}

namespace {

struct RegisteredType {
    std::u16string messageType;  // the markup of the msgType element's first child
    bool mainThread = false;     // sendMessageViaMainThread is exactly "true"
};

// Reads `document` whole, then hands each of its types to `apply` in
// document order. A document that does not load logs "Failed to parse xml
// data in (un)registration message" and gives 1; one without a msgTypes root
// logs `noMsgTypesMessage` and gives 0, applying nothing; otherwise 0. Logs
// at level 40 through hostLog, category "MessageRouter".
int32_t applyRegistrationDocument(const std::u16string& document, const char16_t* noMsgTypesMessage,
                                  const std::function<void(const RegisteredType&)>& apply);

constexpr const char16_t* kMsgTypesQuery = u"/msgTypes";
constexpr const char16_t* kMsgTypeQuery = u"/msgTypes/msgType";

enum class RegistrationDocument {
    NotLoaded,   // not well-formed
    NoMsgTypes,  // loaded, without a msgTypes root
    Read,        // `types` holds its entries (maybe none)
};

bool wantsMainThread(XMLParser& parser, XMLElement node) {
    const StringMap attributes = parser.getAttrsMapOfNode(node);
    const auto flag = attributes.find(u"sendMessageViaMainThread");
    return flag != attributes.end() && flag->second == u"true";
}

RegistrationDocument readRegistrationDocument(const std::u16string& document,
                                              std::vector<RegisteredType>& types) {
    XMLParser parser;
    if (!parser.initWithXMLString(document)) return RegistrationDocument::NotLoaded;
    if (!parser.nodeExistsXQuery(kMsgTypesQuery)) return RegistrationDocument::NoMsgTypes;
    int32_t count = 0;
    XMLNodeList nodes = parser.getNodeListForXQuery(kMsgTypeQuery, &count);
    for (int32_t index = 0; index < count; ++index) {
        XMLElement node = parser.getNodeAtIndexFromNodeList(nodes, index);
        RegisteredType type;
        if (!parser.getNodeXMLString(node, type.messageType)) continue;  // an empty element
        type.mainThread = wantsMainThread(parser, node);
        types.push_back(std::move(type));
    }
    return RegistrationDocument::Read;
}

// The document is read to its end before the first type is applied, so the
// parser's own records come before the tables' dumps.
int32_t applyRegistrationDocument(const std::u16string& document, const char16_t* noMsgTypesMessage,
                                  const std::function<void(const RegisteredType&)>& apply) {
    std::vector<RegisteredType> types;
    switch (readRegistrationDocument(document, types)) {
        case RegistrationDocument::NotLoaded:
            hostLog(LogLevel::Warn, u"MessageRouter",
                    u"Failed to parse xml data in (un)registration message");
            return 1;
        case RegistrationDocument::NoMsgTypes:
            hostLog(LogLevel::Warn, u"MessageRouter", noMsgTypesMessage);
            return 0;
        case RegistrationDocument::Read: break;
    }
    for (const RegisteredType& type : types) apply(type);
    return 0;
}

}  // namespace

namespace {

constexpr const char16_t* kCategory = u"MessageRouter";

bool holdsTarget(const ExternalRouteSet& targets, const std::u16string& appID,
                 const std::u16string& appVersion) {
    for (const ExternalRouteEntry& target : targets) {
        if (target.targetAppID == appID && target.targetAppVersion == appVersion) return true;
    }
    return false;
}

}  // namespace

int32_t MessageRouter::handleMsgFromCore(CommandRecord* command) {
    if (command == nullptr) return 1;
    if (command->message.empty()) {
        hostLog(LogLevel::Warn, kCategory, u"Message name is blank!");
        return 1;
    }
    if (command->message == kInternalRegisterType)
        return handleInternalRegistration(*command, true);
    if (command->message == kInternalUnregisterType) {
        return handleInternalRegistration(*command, false);
    }

    if (forwardToInternalTargets(*command)) {
        hostLog(LogLevel::Debug, kCategory,
                u"handleMsgFromCore: Found internal registered module for type : %s!",
                command->message.c_str());
    }
    // The host applets above got the data as it came; the engine's data goes
    // on outward as JSON (data that is not XML goes on unchanged).
    if (command->sourceID == kNotificationEngineID) convertXmlToJson(command->xmlData);
    tables.startedUpVersionFor(command->targetID, command->targetVersion);

    // One set of the external receivers serves both the sends and the test
    // below: an application that unregisters meanwhile (on the messaging
    // library's thread) cannot make a target that just got the message look
    // unregistered, and be sent it a second time.
    ExternalRouteSet externalTargets;
    tables.getExternalTargets(command->message, externalTargets);
    sendToExternalTargets(externalTargets, command->message, command->xmlData);
    if (holdsTarget(externalTargets, command->targetID, command->targetVersion)) return 0;

    if (!canSendToExternal()) return 1;
    std::string peerAppID;
    std::string peerAppVersion;
    if (!command->targetID.empty()) {
        peerAppID = StringUtils::ToUTF8(command->targetID);
        peerAppVersion = StringUtils::ToUTF8(command->targetVersion);
    }
    return sendKestrelMessage(suiteMessageName(command->message), command->xmlData.c_str(),
                              peerAppID.c_str(), peerAppVersion.c_str());
}

int32_t MessageRouter::handleInternalRegistration(const CommandRecord& command, bool registering) {
    InternalRouteEntry entry{command.sourceID, command.sourceVersion, command.sourceInstanceID,
                             false};
    return applyRegistrationDocument(command.xmlData,
                                     u"No msgType nodes in (internal) registration message!",
                                     [&](const RegisteredType& type) {
                                         entry.mainThread = type.mainThread;
                                         if (registering) {
                                             tables.addInternalRoute(type.messageType, entry);
                                         } else {
                                             tables.removeInternalRoute(type.messageType, entry);
                                         }
                                     });
}

bool MessageRouter::forwardToInternalTargets(const CommandRecord& command) {
    if (!reachesHost()) return false;
    InternalRouteSet targets;
    tables.getInternalTargets(command.message, targets);
    // The source stays empty: the host-facing send names this applet.
    deliverToApplets(targets, AppletDelivery{command.message, command.xmlData, {}, {}, false});
    return !targets.empty();
}

// One record serves every applet: each send sets only what differs between
// applets, into storage the record already has, so that a delivery costs no
// allocation per applet. The host-facing send fills empty source fields in
// the record itself, so the source is set anew for every applet too; each
// applet gets exactly the command a fresh record would make.
void MessageRouter::deliverToApplets(const InternalRouteSet& targets,
                                     const AppletDelivery& delivery) {
    if (targets.empty()) return;
    CommandRecord command;
    command.targetType = u"Applet";
    command.message = delivery.message;
    command.xmlData = delivery.xmlData;
    command.isAsync = true;
    command.routedDelivery = delivery.routed;
    for (const InternalRouteEntry& target : targets) {
        command.targetID = target.targetID;
        command.targetVersion = target.targetVersion;
        command.targetInstanceID = target.targetInstance;
        command.sourceID = delivery.sourceID;
        command.sourceVersion = delivery.sourceVersion;
        command.sourceInstanceID.clear();
        command.mainThread = delivery.routed && target.mainThread;
        collaborators.hostInterface->sendCommand(command);
    }
}

bool MessageRouter::forwardToExternalTargets(const std::u16string& messageType,
                                             const std::u16string& data) {
    ExternalRouteSet targets;
    tables.getExternalTargets(messageType, targets);
    return sendToExternalTargets(targets, messageType, data);
}

bool MessageRouter::sendToExternalTargets(const ExternalRouteSet& targets,
                                          const std::u16string& messageType,
                                          const std::u16string& data) {
    if (!canSendToExternal()) return false;
    if (targets.empty()) return false;
    const std::u16string name = suiteMessageName(messageType);
    const char16_t* payload = data.empty() ? nullptr : data.c_str();
    for (const ExternalRouteEntry& target : targets) {
        sendKestrelMessage(name, payload, StringUtils::ToUTF8(target.targetAppID).c_str(),
                           StringUtils::ToUTF8(target.targetAppVersion).c_str());
    }
    return true;
}

namespace {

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

namespace {}  // namespace

int32_t MessageRouter::handleFeatureCapabilityRequest(const KestrelMessage& message) {
    XMLParser parser;
    const std::u16string request = message.payload != nullptr ? message.payload : u"";
    if (!parser.initWithXMLString(request)) {
        hostLog(LogLevel::Warn, kCategory, u"Failed to initialize feature capability xml!");
        return 0;
    }
    std::u16string feature;
    std::u16string requestID;
    readRequestField(parser, u"/request/feature", feature);
    readRequestField(parser, u"/request/request-id", requestID);

    std::u16string response;
    buildFeatureCapabilityResponse(feature, requestID, supportedFeatures, response);

    if (!canSendToExternal()) return 1;
    return sendKestrelMessage(suiteMessageName(kFeatureCapabilityResponseType), response.c_str(),
                              message.peerAppID, message.peerAppVersion);
}

bool MessageRouter::readRequestField(XMLParser& parser, const std::u16string& query,
                                     std::u16string& out) {
    if (parser.stringValueForXQuery(query, out)) return true;
    hostLog(LogLevel::Info, kCategory, u"\"%s\" field absent", query.c_str());
    return false;
}

}  // namespace trellis
