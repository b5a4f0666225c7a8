// Commands from the host: registrations of host applets, and delivery to the
// applets and external applications registered for a command's type, then to
// the command's own target application; and the delivery to host applets that
// both sides share. Runs on the host's thread; the tables are read only
// through their lookups, and nothing is sent while a table lock is held.
#include "entry/applet_core_interface.h"
#include "routing/message_names.h"
#include "routing/message_router.h"
#include "routing/registration_document.h"
#include "util/log_channel.h"
#include "util/string_utils.h"
#include "xml/xml_to_json.h"

namespace trellis {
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

}  // namespace trellis
