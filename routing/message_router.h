// MessageRouter: where a message goes by its message type. It keeps the
// internal table (host applets) and the external table (external
// applications), the pair announced by the latest started-up notice, and the
// feature names answered with success. Owned by TrellisApplet; used by the
// handlers of both sides.
//
// Threads: the host's thread and the messaging library's thread use it at
// once. internalLock guards internalRoutes and externalLock guards
// externalRoutes; every table operation holds its table's lock throughout,
// dump included, and never both. startedUpLock guards the started-up pair.
// supportedFeatures is fixed at construction and read without a lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>

#include "entry/command_record.h"
#include "routing/named_lock.h"
#include "routing/route_entries.h"
#include "trellis/kestrel_wrapper.h"
#include "util/thread_annotations.h"

namespace trellis {

class TrellisApplet;
class XMLParser;

class MessageRouter {
public:
    // Both tables empty, the started-up pair empty, supportedFeatures
    // holding "missingfontwf".
    MessageRouter();
    // Empties the external and then the internal table, each under its lock.
    ~MessageRouter();

    MessageRouter(const MessageRouter&) = delete;
    MessageRouter& operator=(const MessageRouter&) = delete;

    // Registers `entry` for `messageType`. An entry with the same targetID
    // and targetVersion already there is kept as it is (its targetInstance
    // and mainThread included). Dumps the internal table in every case.
    void addInternalRoute(const std::u16string& messageType, const InternalRouteEntry& entry);

    // Removes the entry of `messageType` whose targetID, targetVersion and
    // targetInstance equal `entry`'s (mainThread is not compared), and the
    // type with its last entry. Dumps the internal table in every case.
    void removeInternalRoute(const std::u16string& messageType, const InternalRouteEntry& entry);

    // As the two above on the external table, keyed by targetAppID and
    // targetAppVersion.
    void addExternalRoute(const std::u16string& messageType, const ExternalRouteEntry& entry);
    void removeExternalRoute(const std::u16string& messageType, const ExternalRouteEntry& entry);

    // Replaces `targets` with a copy of the entries registered for
    // `messageType`; leaves it untouched when nobody registered for it.
    void getInternalTargets(const std::u16string& messageType, InternalRouteSet& targets);
    void getExternalTargets(const std::u16string& messageType, ExternalRouteSet& targets);

    // Empties the table that `kind` selects; other kinds do nothing. No dump.
    void clearRoutes(RouteTableKind kind);

    // Writes the table that `kind` selects to the log, one record a line at
    // level 10; other kinds write nothing. Enters the table's lock, which the
    // table operations already hold (it is recursive).
    void dumpRouteTable(RouteTableKind kind);

    // Records the pair of a started-up notice in one step. A null pointer
    // leaves that field as it was (its conversion failed).
    void recordStartedUpPair(const std::u16string* appID, const std::u16string* appVersion);

    // When `targetID` equals the recorded application id (exact code units;
    // two empty texts are equal), sets `version` to the recorded version
    // and returns true; otherwise leaves `version` untouched and returns
    // false. Id and version are read together, so they come from one notice.
    bool startedUpVersionFor(const std::u16string& targetID, std::u16string& version) const;

private:
    void dumpInternalRoutes() const REQUIRES(internalLock);
    void dumpExternalRoutes() const REQUIRES(externalLock);

    InternalRouteTable internalRoutes GUARDED_BY(internalLock);
    NamedLock internalLock;
    ExternalRouteTable externalRoutes GUARDED_BY(externalLock);
    NamedLock externalLock;

    // Guards startedUpAppID and startedUpAppVersion: written on the
    // messaging library's thread, read on the host's.
    mutable std::mutex startedUpLock;
    std::u16string startedUpAppID;
    std::u16string startedUpAppVersion;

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
    bool isExternalTarget(const std::u16string& messageType, const std::u16string& appID,
                          const std::u16string& appVersion);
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
