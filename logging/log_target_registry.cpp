// The target registry: its lists, made anew on every change.
#include "logging/log_target_registry.h"

#include <algorithm>

namespace brio {

// Changes the lists by copying: add and remove alter a copy of the current list and pass it to
// publish, which points the map at the new one and counts the change. The mutex guards the map and
// the store of lists, while a caller walks the list it was given without the lock. An unknown name
// gives null.
const LogTargetRegistry::TargetList* LogTargetRegistry::targetsFor(
    const std::u16string& loggerName) const {
    const trellis::MutexLock held(lock);
    const auto found = lists.find(loggerName);
    return found == lists.end() ? nullptr : found->second;
}

void LogTargetRegistry::add(const std::u16string& loggerName, LogTargetBase* target) {
    const trellis::MutexLock held(lock);
    const auto found = lists.find(loggerName);
    TargetList list = found == lists.end() ? TargetList{} : *found->second;
    if (std::find(list.begin(), list.end(), target) != list.end()) return;
    list.push_back(target);
    publish(loggerName, std::move(list));
}

void LogTargetRegistry::remove(const LogTargetBase* target) {
    const trellis::MutexLock held(lock);
    // Gathered first and published after the loop, because publish may erase the very map entry
    // the loop stands on.
    std::vector<std::pair<std::u16string, TargetList>> changed;
    for (const auto& [name, list] : lists) {
        if (std::find(list->begin(), list->end(), target) == list->end()) continue;
        TargetList rest = *list;
        rest.erase(std::remove(rest.begin(), rest.end(), target), rest.end());
        changed.emplace_back(name, std::move(rest));
    }
    for (auto& [name, rest] : changed) publish(name, std::move(rest));
}

void LogTargetRegistry::publish(const std::u16string& loggerName, TargetList list) {
    if (list.empty()) {
        // The name goes, but its last list stays in made, so a logger still walking that list
        // holds a valid pointer.
        lists.erase(loggerName);
    } else {
        made.push_back(std::make_unique<const TargetList>(std::move(list)));
        lists[loggerName] = made.back().get();
    }
    // Counted after the map has changed, so whoever sees the new count also finds the new list.
    changes.fetch_add(1, std::memory_order_release);
}

LogTargetRegistry& sharedRegistry() {
    static LogTargetRegistry registry;
    return registry;
}

bool registerTarget(LogTargetRegistry& registry, LogTargetBase* target) {
    if (target == nullptr) return false;
    // Started before it is entered, so this call exposes no target to loggers before its start has
    // succeeded.
    if (!target->start()) return false;
    registry.add(target->targetName(), target);
    return true;
}

}  // namespace brio
