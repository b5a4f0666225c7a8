// The textual dump of a route table that follows every change: one log record
// a line at level 10, category "MessageRouter". The lines go out while the
// table's lock is held, so one dump is never mixed with a change of its table.
#include "routing/message_router.h"
#include "util/log_channel.h"

namespace trellis {
namespace {

constexpr const char16_t* kCategory = u"MessageRouter";

template <typename... Args>
void dumpLine(const char16_t* format, Args... args) {
    hostLog(LogLevel::Trace, kCategory, format, args...);
}

}  // namespace

void MessageRouter::dumpRouteTable(RouteTableKind kind) {
    if (kind == RouteTable::Internal) {
        const NamedLockGuard locked(internalLock);
        dumpInternalRoutes();
    } else if (kind == RouteTable::External) {
        const NamedLockGuard locked(externalLock);
        dumpExternalRoutes();
    }
}

void MessageRouter::dumpInternalRoutes() const {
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

void MessageRouter::dumpExternalRoutes() const {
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

}  // namespace trellis
