// MessageRouter: where a message goes by its message type. It holds the
// route tables with the started-up pair (RouteTables) and the feature names
// answered with success, and handles the commands of the host and the
// messages of external applications. Owned by TrellisApplet.
//
// Threads: the host's thread and the messaging library's thread use it at
// once; RouteTables guards what they share, and supportedFeatures is fixed
// at construction and read without a lock.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "entry/command_record.h"
#include "routing/route_tables.h"
#include "trellis/kestrel_wrapper.h"

namespace trellis {

class TrellisApplet;
class XMLParser;

class MessageRouter {
public:
    // Empty tables, supportedFeatures holding "missingfontwf".
    MessageRouter();

    MessageRouter(const MessageRouter&) = delete;
    MessageRouter& operator=(const MessageRouter&) = delete;

    // The route tables and the started-up pair, for looking them up.
    const RouteTables& routeTables() const { return tables; }

private:
    RouteTables tables;

public:
    // The feature names answered with success, in lower case.
    const std::set<std::u16string> supportedFeatures;

    // Commands from the host (core_messages.cpp). handleMsgFromCore: 0 on
    // success, 1 on a local failure, else the messaging library's result.
    int32_t handleMsgFromCore(CommandRecord* command);
    // Registers (or unregisters) the command's source applet for the types
    // of its msgTypes document. 1 when the document does not load.
    int32_t handleInternalRegistration(const CommandRecord& command, bool registering);
    // Each true when at least one receiver was registered for the type.
    bool forwardToInternalTargets(const CommandRecord& command);
    bool forwardToExternalTargets(const std::u16string& messageType, const std::u16string& data);
    // The two halves of the above on a copy of the receivers taken once.
    bool sendToExternalTargets(const ExternalRouteSet& targets, const std::u16string& messageType,
                               const std::u16string& data);
    static bool holdsTarget(const ExternalRouteSet& targets, const std::u16string& appID,
                            const std::u16string& appVersion);

    // Messages from external applications (kestrel_messages.cpp), on the
    // messaging library's thread.
    int32_t handleMsgFromKestrel(const KestrelMessage* message);
    int32_t handleExternalPPRegistrationRequest(const KestrelMessage& message, bool registering);
    int32_t forwardMessageToService(const KestrelMessage* message);

    // Feature-capability requests (feature_capability.cpp).
    int32_t handleFeatureCapabilityRequest(const KestrelMessage& message);
    bool readRequestField(XMLParser& parser, const std::u16string& query, std::u16string& out);

private:
    void deliverAppletMessage(TrellisApplet& applet, const KestrelMessage& message);
    int32_t deliverGenerally(TrellisApplet& applet, const KestrelMessage& message,
                             const std::u16string& type);
    void recordStartedUpNotice(const KestrelMessage& message);
};

}  // namespace trellis
