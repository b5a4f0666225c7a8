// The entries of the router's two route tables and their fixed order. The
// sets order entries by their first and then their second text, both
// descending in UTF-16 code units, so two entries with equal first and second
// texts are one key and a set holds at most one of them. Plain values.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <tuple>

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

using InternalRouteSet = std::set<InternalRouteEntry, InternalRouteOrder>;
using ExternalRouteSet = std::set<ExternalRouteEntry, ExternalRouteOrder>;

// Message type → its entries; message types ascend in code units. A type
// that is present has at least one entry.
using InternalRouteTable = std::map<std::u16string, InternalRouteSet>;
using ExternalRouteTable = std::map<std::u16string, ExternalRouteSet>;

// Selects a table. A plain 32-bit number: callers may pass any value, and
// values other than these two select nothing.
using RouteTableKind = int32_t;

namespace RouteTable {
inline constexpr RouteTableKind Internal = 0;
inline constexpr RouteTableKind External = 1;
}  // namespace RouteTable

}  // namespace trellis
