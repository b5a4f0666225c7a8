// Commands from the host: registrations of host applets, and delivery to the
// applets and external applications registered for a command's type, then to
// the command's own target application. Runs on the host's thread; the tables
// are read only through their copying lookups, and nothing is sent while a
// table lock is held.
#include "entry/applet_core_interface.h"
#include "ipc/kestrel_wrapper_interface.h"
#include "routing/kestrel_send.h"
#include "routing/message_names.h"
#include "routing/message_router.h"
#include "routing/registration_document.h"
#include "routing/trellis_applet.h"
#include "util/log_channel.h"
#include "util/string_utils.h"
#include "xml/xml_to_json.h"

namespace trellis {
namespace {

constexpr const char16_t* kCategory = u"MessageRouter";

bool canSendToExternal(const TrellisApplet* applet) {
    return applet != nullptr && applet->ipc && applet->ipc->sendMessage != nullptr;
}

}  // namespace

int32_t MessageRouter::handleMsgFromCore(CommandRecord* command) {
    if (command == nullptr) return 1;
    if (command->message.empty()) {
        hostLog(LogLevel::Warn, kCategory, u"Message name is blank!");
        return 1;
    }
    if (command->message == kInternalRegisterType) return handleInternalRegistration(*command, true);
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

    // One copy of the external receivers serves both the sends and the test
    // below: an application that unregisters meanwhile (on the messaging
    // library's thread) cannot make a target that just got the message look
    // unregistered, and be sent it a second time.
    ExternalRouteSet externalTargets;
    tables.getExternalTargets(command->message, externalTargets);
    sendToExternalTargets(externalTargets, command->message, command->xmlData);
    if (holdsTarget(externalTargets, command->targetID, command->targetVersion)) return 0;

    TrellisApplet* applet = TrellisApplet::instance();
    if (!canSendToExternal(applet)) return 1;
    std::string peerAppID;
    std::string peerAppVersion;
    if (!command->targetID.empty()) {
        peerAppID = StringUtils::ToUTF8(command->targetID);
        peerAppVersion = StringUtils::ToUTF8(command->targetVersion);
    }
    OutgoingKestrelMessage outgoing(suiteMessageName(command->message), command->xmlData,
                                    std::move(peerAppID), std::move(peerAppVersion));
    return outgoing.sendWith(applet->ipc->sendMessage);
}

int32_t MessageRouter::handleInternalRegistration(const CommandRecord& command, bool registering) {
    InternalRouteEntry entry;
    entry.targetID = command.sourceID;
    entry.targetVersion = command.sourceVersion;
    entry.targetInstance = command.sourceInstanceID;
    entry.mainThread = false;

    std::vector<RegisteredType> types;
    switch (readRegistrationDocument(command.xmlData, types)) {
        case RegistrationDocument::NotLoaded:
            hostLog(LogLevel::Warn, kCategory, u"Failed to parse xml data in (un)registration message");
            return 1;
        case RegistrationDocument::NoMsgTypes:
            hostLog(LogLevel::Warn, kCategory, u"No msgType nodes in (internal) registration message!");
            return 0;
        case RegistrationDocument::Read: break;
    }
    for (const RegisteredType& type : types) {
        entry.mainThread = type.mainThread;
        if (registering) {
            tables.addInternalRoute(type.messageType, entry);
        } else {
            tables.removeInternalRoute(type.messageType, entry);
        }
    }
    return 0;
}

bool MessageRouter::forwardToInternalTargets(const CommandRecord& command) {
    TrellisApplet* applet = TrellisApplet::instance();
    if (applet == nullptr) {
        hostLog(LogLevel::Warn, kCategory, u"handleMsgFromKestrel: Could not get TrellisApplet instance!");
        return false;
    }
    if (!applet->hostInterface) {
        hostLog(LogLevel::Warn, kCategory,
                u"handleMsgFromKestrel: Could not get AppletCoreInterface instance!");
        return false;
    }
    InternalRouteSet targets;
    tables.getInternalTargets(command.message, targets);
    for (const InternalRouteEntry& target : targets) {
        CommandRecord delivery;
        delivery.targetType = u"Applet";
        delivery.targetID = target.targetID;
        delivery.targetVersion = target.targetVersion;
        delivery.targetInstanceID = target.targetInstance;
        delivery.message = command.message;
        delivery.xmlData = command.xmlData;
        delivery.isAsync = true;
        applet->hostInterface->sendCommand(delivery);
    }
    return !targets.empty();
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
    TrellisApplet* applet = TrellisApplet::instance();
    if (!canSendToExternal(applet)) return false;
    for (const ExternalRouteEntry& target : targets) {
        std::optional<std::u16string> payload;
        if (!data.empty()) payload = data;
        OutgoingKestrelMessage outgoing(suiteMessageName(messageType), std::move(payload),
                                        StringUtils::ToUTF8(target.targetAppID),
                                        StringUtils::ToUTF8(target.targetAppVersion));
        outgoing.sendWith(applet->ipc->sendMessage);
    }
    return !targets.empty();
}

bool MessageRouter::holdsTarget(const ExternalRouteSet& targets, const std::u16string& appID,
                                const std::u16string& appVersion) {
    for (const ExternalRouteEntry& target : targets) {
        if (target.targetAppID == appID && target.targetAppVersion == appVersion) return true;
    }
    return false;
}

}  // namespace trellis
