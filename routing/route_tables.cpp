// The two route tables and the started-up pair. Each table operation holds
// its table's lock for its whole run, the dump that follows every change
// included; the dump's lines go out while that lock is held, so one dump is
// never mixed with a change of its table. A change puts a new set in its
// type's place and a lookup takes the set that is there, so a lookup costs a
// reference count under the lock and its set never changes afterwards.
#include "routing/route_tables.h"

#include "util/log_channel.h"
#include "util/string_utils.h"

namespace trellis {
namespace {

constexpr const char16_t* kCategory = u"MessageRouter";

template <typename... Args>
void dumpLine(const char16_t* format, Args... args) {
    hostLog(LogLevel::Trace, kCategory, format, args...);
}

}  // namespace

// Members are initialised in their declared order: the internal table and its
// lock, the external table and its lock, the started-up pair.
RouteTables::RouteTables()
    : internalRoutes(),
      internalLock(u""),
      externalRoutes(),
      externalLock(u""),
      startedUpAppID(),
      startedUpAppVersion() {}

// The members then go in reverse order: the pair, the external lock and
// table, the internal lock and table.
RouteTables::~RouteTables() {
    clearRoutes(RouteTableKind::External);
    clearRoutes(RouteTableKind::Internal);
}

void RouteTables::addInternalRoute(const std::u16string& messageType,
                                   const InternalRouteEntry& entry) {
    const NamedLockGuard locked(internalLock);
    // The set's order keys on targetID and targetVersion, so an entry equal
    // in those two is refused and the stored one stays as it was.
    InternalRouteSet& entries = internalRoutes[messageType];
    entries = entries.with(entry);
    dumpInternalRoutes();
}

void RouteTables::removeInternalRoute(const std::u16string& messageType,
                                      const InternalRouteEntry& entry) {
    const NamedLockGuard locked(internalLock);
    const auto type = internalRoutes.find(messageType);
    if (type != internalRoutes.end()) {
        InternalRouteSet& entries = type->second;
        // At most one entry has this id and version; it goes only when the
        // instance matches too.
        const auto found = entries.find(entry);
        if (found != entries.end() && found->targetInstance == entry.targetInstance) {
            entries = entries.without(found);
        }
        if (entries.empty()) internalRoutes.erase(type);
    }
    dumpInternalRoutes();
}

void RouteTables::addExternalRoute(const std::u16string& messageType,
                                   const ExternalRouteEntry& entry) {
    const NamedLockGuard locked(externalLock);
    ExternalRouteSet& entries = externalRoutes[messageType];
    entries = entries.with(entry);
    dumpExternalRoutes();
}

void RouteTables::removeExternalRoute(const std::u16string& messageType,
                                      const ExternalRouteEntry& entry) {
    const NamedLockGuard locked(externalLock);
    const auto type = externalRoutes.find(messageType);
    if (type != externalRoutes.end()) {
        ExternalRouteSet& entries = type->second;
        const auto found = entries.find(entry);
        if (found != entries.end()) entries = entries.without(found);
        if (entries.empty()) externalRoutes.erase(type);
    }
    dumpExternalRoutes();
}

void RouteTables::getInternalTargets(const std::u16string& messageType,
                                     InternalRouteSet& targets) const {
    const NamedLockGuard locked(internalLock);
    const auto type = internalRoutes.find(messageType);
    if (type != internalRoutes.end()) targets = type->second;
}

void RouteTables::getExternalTargets(const std::u16string& messageType,
                                     ExternalRouteSet& targets) const {
    const NamedLockGuard locked(externalLock);
    const auto type = externalRoutes.find(messageType);
    if (type != externalRoutes.end()) targets = type->second;
}

// A copy of a table costs a node and a reference count per type; the two
// copies may straddle a change of the other table, as two lookups may.
void RouteTables::writeRoutes(const KestrelRouteSink& sink) const {
    InternalRouteTable internal;
    {
        const NamedLockGuard locked(internalLock);
        internal = internalRoutes;
    }
    ExternalRouteTable external;
    {
        const NamedLockGuard locked(externalLock);
        external = externalRoutes;
    }
    auto applets = internal.begin();
    auto applications = external.begin();
    while (applets != internal.end() || applications != external.end()) {
        const bool hasApplets =
            applications == external.end() ||
            (applets != internal.end() && applets->first <= applications->first);
        const bool hasApplications =
            applets == internal.end() ||
            (applications != external.end() && applications->first <= applets->first);
        const std::u16string& type = hasApplets ? applets->first : applications->first;
        sink.messageType(sink.context, StringUtils::ToUTF8(type).c_str());
        if (hasApplets) {
            for (const InternalRouteEntry& entry : applets->second) {
                sink.hostApplet(sink.context, StringUtils::ToUTF8(entry.targetID).c_str(),
                                StringUtils::ToUTF8(entry.targetVersion).c_str(),
                                StringUtils::ToUTF8(entry.targetInstance).c_str(),
                                entry.mainThread ? 1 : 0);
            }
            ++applets;
        }
        if (hasApplications) {
            for (const ExternalRouteEntry& entry : applications->second) {
                sink.application(sink.context, StringUtils::ToUTF8(entry.targetAppID).c_str(),
                                 StringUtils::ToUTF8(entry.targetAppVersion).c_str());
            }
            ++applications;
        }
    }
}

void RouteTables::clearRoutes(RouteTableKind kind) {
    if (kind == RouteTableKind::External) {
        const NamedLockGuard locked(externalLock);
        externalRoutes.clear();
    } else if (kind == RouteTableKind::Internal) {
        const NamedLockGuard locked(internalLock);
        internalRoutes.clear();
    }
}

void RouteTables::dumpRouteTable(RouteTableKind kind) const {
    if (kind == RouteTableKind::Internal) {
        const NamedLockGuard locked(internalLock);
        dumpInternalRoutes();
    } else if (kind == RouteTableKind::External) {
        const NamedLockGuard locked(externalLock);
        dumpExternalRoutes();
    }
}

void RouteTables::dumpInternalRoutes() const {
    if (hostLog.function() == nullptr) return;
    dumpLine(u"Internal Route table:");
    for (const auto& [messageType, entries] : internalRoutes) {
        dumpLine(u"Applets registered for Msg type %s = ", messageType.c_str());
        for (const InternalRouteEntry& entry : entries) {
            dumpLine(u"TargetID = %s, TargetVersion = %s, TargetInstance = %s",
                     entry.targetID.c_str(), entry.targetVersion.c_str(),
                     entry.targetInstance.c_str());
        }
    }
}

void RouteTables::dumpExternalRoutes() const {
    if (hostLog.function() == nullptr) return;
    // "Enternal" is the record's own spelling; readers of the log match it.
    dumpLine(u"Enternal Route table:");
    for (const auto& [messageType, entries] : externalRoutes) {
        dumpLine(u"Applets registered for Msg type %s = ", messageType.c_str());
        for (const ExternalRouteEntry& entry : entries) {
            dumpLine(u"TargetAppID = %s, TargetAppVersion = %s", entry.targetAppID.c_str(),
                     entry.targetAppVersion.c_str());
        }
    }
}

// One small lock of its own makes a notice's id and version change together,
// so a reader gets both from one notice.
void RouteTables::recordStartedUpPair(const std::u16string* appID,
                                      const std::u16string* appVersion) {
    const MutexLock locked(startedUpLock);
    if (appID != nullptr) startedUpAppID = *appID;
    if (appVersion != nullptr) startedUpAppVersion = *appVersion;
}

bool RouteTables::startedUpVersionFor(const std::u16string& targetID,
                                      std::u16string& version) const {
    const MutexLock locked(startedUpLock);
    if (targetID != startedUpAppID) return false;
    version = startedUpAppVersion;
    return true;
}

}  // namespace trellis
