// MessageRouter: where a message goes by its message type. It holds the
// route tables with the started-up pair (RouteTables) and the feature names
// answered with success, and handles the commands of the host and the
// messages of external applications, sending through the collaborators its
// owner gives it. Owned by TrellisApplet.
//
// Threads: handleMsgFromCore runs on the host's thread and
// handleMsgFromKestrel on the messaging library's, at the same time;
// RouteTables guards what they share, supportedFeatures is fixed at
// construction, and the collaborators are only read.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "entry/command_record.h"
#include "routing/route_tables.h"
#include "routing/router_collaborators.h"
#include "trellis/kestrel_wrapper.h"

namespace trellis {

class XMLParser;

class MessageRouter {
public:
    // Empty tables, supportedFeatures holding "missingfontwf".
    explicit MessageRouter(const RouterCollaborators& collaborators);

    MessageRouter(const MessageRouter&) = delete;
    MessageRouter& operator=(const MessageRouter&) = delete;

    // A command from the host: registrations of host
    // applets, else delivery to the applets and external applications
    // registered for its type, then to its own target. 0 on success, 1 on a
    // local failure, else the messaging library's result.
    int32_t handleMsgFromCore(CommandRecord* command);

    // A message from an external application:
    // registrations, the endpoint refresh, feature-capability requests,
    // commands for the host, else delivery to the registered receivers or
    // to the service instance. 0 on success, else 1 or the messaging
    // library's result.
    int32_t handleMsgFromKestrel(const KestrelMessage* message);

    // The route tables and the started-up pair, for looking them up.
    const RouteTables& routeTables() const { return tables; }

private:
    // What every host applet gets of one delivered message.
    struct AppletDelivery {
        std::u16string_view message;
        std::u16string_view xmlData;
        // Empty fields are filled with this applet's identity when sent.
        std::u16string_view sourceID;
        std::u16string_view sourceVersion;
        // A message from an external application: routedDelivery set, and
        // the applet's mainThread carried (false otherwise).
        bool routed = false;
    };

    // One command per applet of `targets`, in order, through the
    // host-facing send; answers are dropped.
    void deliverToApplets(const InternalRouteSet& targets, const AppletDelivery& delivery);

    // Host side.
    int32_t handleInternalRegistration(const CommandRecord& command, bool registering);
    // Each true when at least one receiver was registered for the type.
    bool forwardToInternalTargets(const CommandRecord& command);
    bool forwardToExternalTargets(const std::u16string& messageType, const std::u16string& data);
    bool sendToExternalTargets(const ExternalRouteSet& targets, const std::u16string& messageType,
                               const std::u16string& data);

    // Messaging side.
    int32_t handleExternalPPRegistrationRequest(const KestrelMessage& message, bool registering);
    int32_t forwardMessageToService(const KestrelMessage* message);
    void deliverAppletMessage(const KestrelMessage& message);
    int32_t deliverGenerally(const KestrelMessage& message, const std::u16string& type);
    void recordStartedUpNotice(const KestrelMessage& message);

    // Feature-capability requests.
    int32_t handleFeatureCapabilityRequest(const KestrelMessage& message);
    bool readRequestField(XMLParser& parser, const std::u16string& query, std::u16string& out);

    // The collaborators. reachesHost logs what is
    // missing when the applet or its host interface is; canSendToExternal
    // is silent.
    bool reachesHost() const;
    bool canSendToExternal() const;
    // One message through the messaging library's sendMessage, which
    // canSendToExternal must have found: `payload` may be null, the peer
    // texts are UTF-8, skipServiceForward is 0. Its result.
    int32_t sendKestrelMessage(const std::u16string& name, const char16_t* payload,
                               const char* peerAppID, const char* peerAppVersion) const;

    RouteTables tables;
    // The feature names answered with success, in lower case.
    const std::set<std::u16string> supportedFeatures;
    const RouterCollaborators collaborators;
};

}  // namespace trellis
