// The router's construction and teardown and the operations on its two route
// tables. Each operation holds its table's lock for its whole run, the dump
// that follows every change included.
#include "routing/message_router.h"

namespace trellis {

// Members are initialised in their declared order: the internal table and its
// lock, the external table and its lock, the started-up pair, the features.
MessageRouter::MessageRouter()
    : internalRoutes(),
      internalLock(u""),
      externalRoutes(),
      externalLock(u""),
      startedUpAppID(),
      startedUpAppVersion(),
      supportedFeatures{u"missingfontwf"} {}

// The members then go in reverse order: the features, the pair, the external
// lock and table, the internal lock and table.
MessageRouter::~MessageRouter() {
    clearRoutes(RouteTable::External);
    clearRoutes(RouteTable::Internal);
}

void MessageRouter::addInternalRoute(const std::u16string& messageType,
                                     const InternalRouteEntry& entry) {
    const NamedLockGuard locked(internalLock);
    // The set's order keys on targetID and targetVersion, so an entry equal
    // in those two is refused and the stored one stays as it was.
    internalRoutes[messageType].insert(entry);
    dumpInternalRoutes();
}

void MessageRouter::removeInternalRoute(const std::u16string& messageType,
                                        const InternalRouteEntry& entry) {
    const NamedLockGuard locked(internalLock);
    const auto type = internalRoutes.find(messageType);
    if (type != internalRoutes.end()) {
        InternalRouteSet& entries = type->second;
        // At most one entry has this id and version; it goes only when the
        // instance matches too.
        const auto found = entries.find(entry);
        if (found != entries.end() && found->targetInstance == entry.targetInstance) {
            entries.erase(found);
        }
        if (entries.empty()) internalRoutes.erase(type);
    }
    dumpInternalRoutes();
}

void MessageRouter::addExternalRoute(const std::u16string& messageType,
                                     const ExternalRouteEntry& entry) {
    const NamedLockGuard locked(externalLock);
    externalRoutes[messageType].insert(entry);
    dumpExternalRoutes();
}

void MessageRouter::removeExternalRoute(const std::u16string& messageType,
                                        const ExternalRouteEntry& entry) {
    const NamedLockGuard locked(externalLock);
    const auto type = externalRoutes.find(messageType);
    if (type != externalRoutes.end()) {
        type->second.erase(entry);
        if (type->second.empty()) externalRoutes.erase(type);
    }
    dumpExternalRoutes();
}

void MessageRouter::getInternalTargets(const std::u16string& messageType,
                                       InternalRouteSet& targets) {
    const NamedLockGuard locked(internalLock);
    const auto type = internalRoutes.find(messageType);
    if (type != internalRoutes.end()) targets = type->second;
}

void MessageRouter::getExternalTargets(const std::u16string& messageType,
                                       ExternalRouteSet& targets) {
    const NamedLockGuard locked(externalLock);
    const auto type = externalRoutes.find(messageType);
    if (type != externalRoutes.end()) targets = type->second;
}

void MessageRouter::clearRoutes(RouteTableKind kind) {
    if (kind == RouteTable::External) {
        const NamedLockGuard locked(externalLock);
        externalRoutes.clear();
    } else if (kind == RouteTable::Internal) {
        const NamedLockGuard locked(internalLock);
        internalRoutes.clear();
    }
}

}  // namespace trellis
