// LogTargetRegistry: which log targets serve which logger name (exact,
// code-unit order keys; targets in registration order). It owns no target.
// One process-wide instance (sharedRegistry) is filled during start-up,
// before the first record, and only read afterwards; any thread may still
// register or look up at any time.
//
// A name's list never changes once handed out: registering or removing a
// target makes a new list and counts one change, and every list made stays
// valid as long as the registry (there are as many as there were changes,
// a handful in a process). So a logger keeps the list of its name and looks
// it up again only when the count of changes has moved.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "logging/log_target_base.h"
#include "util/mutex.h"
#include "util/thread_annotations.h"

namespace brio {

class LogTargetRegistry {
public:
    using TargetList = std::vector<LogTargetBase*>;

    LogTargetRegistry() = default;
    LogTargetRegistry(const LogTargetRegistry&) = delete;
    LogTargetRegistry& operator=(const LogTargetRegistry&) = delete;

    // The targets of `loggerName`, or null when it has none.
    const TargetList* targetsFor(const std::u16string& loggerName) const;
    // The number of changes so far. A lookup made after reading it gives the
    // lists of that change or a later one.
    uint64_t changeCount() const { return changes.load(std::memory_order_acquire); }

    // Appends `target` under `loggerName` unless it is there already.
    void add(const std::u16string& loggerName, LogTargetBase* target);
    // Removes `target` wherever it is listed (before the target is destroyed).
    void remove(const LogTargetBase* target);

private:
    // Makes `list` the one of `loggerName` (none when empty), keeping it.
    void publish(const std::u16string& loggerName, TargetList list) REQUIRES(lock);

    mutable trellis::Mutex lock;
    std::map<std::u16string, const TargetList*> lists GUARDED_BY(lock);
    std::vector<std::unique_ptr<const TargetList>> made GUARDED_BY(lock);
    std::atomic<uint64_t> changes{0};
};

// The process-wide registry, created empty on first use (safe against
// concurrent first calls).
LogTargetRegistry& sharedRegistry();

// Starts `target` and enters it under its name. False for a null target or
// one whose start failed; such a target is not entered.
bool registerTarget(LogTargetRegistry& registry, LogTargetBase* target);

}  // namespace brio
