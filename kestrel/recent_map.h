// RecentMap: a map from texts to values that keeps at most a fixed number of
// entries and, when full, lets the least recently used one go, so that a
// stream of new keys pushes out only the entries nobody asked for lately.
// The sender checks keep the owners of names and the users of connections
// in it (inbound_checks.h). The standard library has no such container; a
// list in use order and an index into it make one. One thread at a time.
#pragma once

#include <cstddef>
#include <list>
#include <string>
#include <unordered_map>
#include <utility>

namespace kestrel {

template <typename Value>
class RecentMap {
public:
    explicit RecentMap(std::size_t capacity) : limit(capacity > 0 ? capacity : 1) {}
    RecentMap(const RecentMap&) = delete;
    RecentMap& operator=(const RecentMap&) = delete;

    // The value of `key`, which counts as a use; null when it is not kept.
    // The pointer is valid until the map next changes.
    const Value* find(const std::string& key) {
        const auto found = index.find(key);
        if (found == index.end()) return nullptr;
        order.splice(order.begin(), order, found->second);
        return &found->second->second;
    }

    // Sets the value of `key` as the most recently used entry, letting the
    // least recently used one go when the map is full.
    void put(const std::string& key, Value value) {
        const auto found = index.find(key);
        if (found != index.end()) {
            found->second->second = std::move(value);
            order.splice(order.begin(), order, found->second);
            return;
        }
        if (index.size() >= limit) {
            index.erase(order.back().first);
            order.pop_back();
        }
        order.emplace_front(key, std::move(value));
        index.emplace(key, order.begin());
    }

    void erase(const std::string& key) {
        const auto found = index.find(key);
        if (found == index.end()) return;
        order.erase(found->second);
        index.erase(found);
    }

    std::size_t size() const { return index.size(); }

private:
    using Entries = std::list<std::pair<std::string, Value>>;
    std::size_t limit;
    Entries order;  // most recently used first
    std::unordered_map<std::string, typename Entries::iterator> index;
};

}  // namespace kestrel
