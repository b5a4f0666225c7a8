// The target registry.
#include "logging/log_target_registry.h"

#include <algorithm>

namespace brio {

const std::vector<LogTargetBase*>* LogTargetRegistry::targetsFor(
    const std::u16string& loggerName) const {
    const auto found = targets.find(loggerName);
    return found == targets.end() ? nullptr : &found->second;
}

void LogTargetRegistry::add(const std::u16string& loggerName, LogTargetBase* target) {
    std::vector<LogTargetBase*>& list = targets[loggerName];
    if (std::find(list.begin(), list.end(), target) == list.end()) list.push_back(target);
}

void LogTargetRegistry::remove(const LogTargetBase* target) {
    for (auto entry = targets.begin(); entry != targets.end();) {
        std::vector<LogTargetBase*>& list = entry->second;
        list.erase(std::remove(list.begin(), list.end(), target), list.end());
        entry = list.empty() ? targets.erase(entry) : std::next(entry);
    }
}

LogTargetRegistry& sharedRegistry() {
    static LogTargetRegistry registry;
    return registry;
}

bool registerTarget(LogTargetRegistry& registry, LogTargetBase* target) {
    if (target == nullptr) return false;
    if (!target->start()) return false;
    registry.add(target->targetName(), target);
    return true;
}

}  // namespace brio
