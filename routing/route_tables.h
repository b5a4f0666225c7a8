// RouteTables: the router's two route tables, who wants which message type:
// the internal table (host applets, filled by their registration commands)
// and the external table (external applications, filled by their
// registration requests), each with its lock and the dump that follows every
// change; and the pair announced by the latest started-up notice. Owned by
// the MessageRouter.
//
// Threads: the host's thread and the messaging library's thread use it at
// once. internalLock guards internalRoutes and externalLock guards
// externalRoutes; every table operation holds its table's lock throughout,
// dump included, and never both. The entry sets the lookups hand out never
// change, so their holders read them without a lock; the listing for the
// messaging library copies each table the same way and writes out without a
// lock. startedUpLock guards the started-up pair.
#pragma once

#include <string>

#include "routing/named_lock.h"
#include "routing/route_entries.h"
#include "trellis/kestrel_wrapper.h"
#include "util/mutex.h"
#include "util/thread_annotations.h"

namespace trellis {

class RouteTables {
public:
    // Both tables and the started-up pair empty.
    RouteTables();
    // Empties the external and then the internal table, each under its lock.
    ~RouteTables();

    RouteTables(const RouteTables&) = delete;
    RouteTables& operator=(const RouteTables&) = delete;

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

    // Replaces `targets` with the set of entries registered for
    // `messageType`, which later changes of the table leave as it is;
    // leaves `targets` untouched when nobody registered for the type.
    void getInternalTargets(const std::u16string& messageType, InternalRouteSet& targets) const;
    void getExternalTargets(const std::u16string& messageType, ExternalRouteSet& targets) const;

    // Writes both tables to `sink`, as the messaging library's route source
    // does: one messageType per type registered on either side, types
    // ascending, each followed by its host applets, then its external
    // applications, in the order a message of the type reaches them; every
    // text in UTF-8 (ToUTF8). Each table is copied under its own lock, one
    // after the other, and the sink is called with neither held.
    void writeRoutes(const KestrelRouteSink& sink) const;

    // Empties the table that `kind` selects; other kinds do nothing. No dump.
    void clearRoutes(RouteTableKind kind);

    // Writes the table that `kind` selects to hostLog, one record a line at
    // level 10, category "MessageRouter"; other kinds write nothing. Enters
    // the table's lock, which the table operations already hold (it is
    // recursive).
    void dumpRouteTable(RouteTableKind kind) const;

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
    mutable NamedLock internalLock;
    ExternalRouteTable externalRoutes GUARDED_BY(externalLock);
    mutable NamedLock externalLock;

    // Written on the messaging library's thread, read on the host's.
    mutable Mutex startedUpLock;
    std::u16string startedUpAppID GUARDED_BY(startedUpLock);
    std::u16string startedUpAppVersion GUARDED_BY(startedUpLock);
};

}  // namespace trellis
