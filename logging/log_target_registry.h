// LogTargetRegistry: which log targets serve which logger name (exact,
// code-unit order keys; targets in registration order). It owns no target.
// One process-wide instance (sharedRegistry) is filled during start-up,
// before the first record, and only read afterwards, so it holds no lock.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "logging/log_target_base.h"

namespace brio {

class LogTargetRegistry {
public:
    // The targets of `loggerName`, or null when it has none.
    const std::vector<LogTargetBase*>* targetsFor(const std::u16string& loggerName) const;

    // Appends `target` under `loggerName` unless it is there already.
    void add(const std::u16string& loggerName, LogTargetBase* target);
    // Removes `target` wherever it is listed (before the target is destroyed).
    void remove(const LogTargetBase* target);

private:
    std::map<std::u16string, std::vector<LogTargetBase*>> targets;
};

// The process-wide registry, created empty on first use (safe against
// concurrent first calls).
LogTargetRegistry& sharedRegistry();

// Starts `target` and enters it under its name. False for a null target or
// one whose start failed; such a target is not entered.
bool registerTarget(LogTargetRegistry& registry, LogTargetBase* target);

}  // namespace brio
