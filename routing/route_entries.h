// The entries of the router's two route tables, their fixed order, and the
// immutable sets of entries that the tables hold per message type and hand
// to readers. A set orders entries by their first and then their second
// text, both descending in UTF-16 code units, so two entries with equal first
// and second texts are one key and a set holds at most one of them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace trellis {

// One host applet registered for a message type.
struct InternalRouteEntry {
    std::u16string targetID;
    std::u16string targetVersion;
    std::u16string targetInstance;
    bool mainThread = false;  // deliver on the host's main thread

    bool operator==(const InternalRouteEntry&) const = default;
};

// One external application registered for a message type.
struct ExternalRouteEntry {
    std::u16string targetAppID;
    std::u16string targetAppVersion;

    bool operator==(const ExternalRouteEntry&) const = default;
};

// std::u16string compares char16_t code units as numbers, a prefix first;
// swapping the sides makes both texts descend. targetInstance and mainThread
// take no part.
struct InternalRouteOrder {
    bool operator()(const InternalRouteEntry& a, const InternalRouteEntry& b) const {
        return std::tie(b.targetID, b.targetVersion) < std::tie(a.targetID, a.targetVersion);
    }
};

struct ExternalRouteOrder {
    bool operator()(const ExternalRouteEntry& a, const ExternalRouteEntry& b) const {
        return std::tie(b.targetAppID, b.targetAppVersion) <
               std::tie(a.targetAppID, a.targetAppVersion);
    }
};

// The entries of one message type in their order, unique by key. A set never
// changes once made: with() and without() make a new one, and copies share
// one list (a copy costs a reference count, no allocation), so a reader that
// took a type's set keeps that whole set while the table goes on changing.
// Empty by default. Copies may be used from any threads at once.
template <typename Entry, typename Order>
class RouteSet {
public:
    using const_iterator = const Entry*;

    RouteSet() = default;
    RouteSet(std::initializer_list<Entry> entries) {
        for (const Entry& entry : entries) *this = with(entry);
    }

    const_iterator begin() const { return list ? list->data() : nullptr; }
    const_iterator end() const { return list ? list->data() + list->size() : nullptr; }
    std::size_t size() const { return list ? list->size() : 0; }
    bool empty() const { return size() == 0; }

    // The entry with `entry`'s key, or end().
    const_iterator find(const Entry& entry) const {
        const const_iterator place = lowerBound(entry);
        return place != end() && !Order()(entry, *place) ? place : end();
    }

    // This set with `entry` in its place; this very set when an entry with
    // its key is already there, which stays as it is.
    RouteSet with(const Entry& entry) const {
        const const_iterator place = lowerBound(entry);
        if (place != end() && !Order()(entry, *place)) return *this;
        auto entries = std::make_shared<std::vector<Entry>>();
        entries->reserve(size() + 1);
        entries->insert(entries->end(), begin(), place);
        entries->push_back(entry);
        entries->insert(entries->end(), place, end());
        return RouteSet(std::move(entries));
    }

    // This set without the entry at `place` (one of its own).
    RouteSet without(const_iterator place) const {
        if (size() == 1) return RouteSet();
        auto entries = std::make_shared<std::vector<Entry>>();
        entries->reserve(size() - 1);
        entries->insert(entries->end(), begin(), place);
        entries->insert(entries->end(), place + 1, end());
        return RouteSet(std::move(entries));
    }

    friend bool operator==(const RouteSet& a, const RouteSet& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    explicit RouteSet(std::shared_ptr<const std::vector<Entry>> entries)
        : list(std::move(entries)) {}

    const_iterator lowerBound(const Entry& entry) const {
        return std::lower_bound(begin(), end(), entry, Order());
    }

    std::shared_ptr<const std::vector<Entry>> list;  // null when empty
};

using InternalRouteSet = RouteSet<InternalRouteEntry, InternalRouteOrder>;
using ExternalRouteSet = RouteSet<ExternalRouteEntry, ExternalRouteOrder>;

// Message type → its entries; message types ascend in code units. A type
// that is present has at least one entry.
using InternalRouteTable = std::map<std::u16string, InternalRouteSet>;
using ExternalRouteTable = std::map<std::u16string, ExternalRouteSet>;

// Selects a table. The two values are the tables' numbers (0 and 1); a
// number that names neither, made into a kind by a cast, selects nothing.
enum class RouteTableKind : int32_t {
    Internal = 0,
    External = 1,
};

}  // namespace trellis
