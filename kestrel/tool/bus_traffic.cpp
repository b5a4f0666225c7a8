// Lines of the bus monitor.
#include "kestrel/tool/bus_traffic.h"

#include "kestrel/bus_names.h"
#include "util/quoted_text.h"

namespace kestrel::tool {
namespace {

using trellis::quoted;

std::string payloadText(const std::optional<std::string>& payload) {
    return payload ? quoted(*payload) : "(null)";
}

}  // namespace

void NameOwners::ownerChanged(const std::string& name, const std::string& oldOwner,
                              const std::string& newOwner) {
    const auto appID = applicationIDOfName(name);
    if (!appID) return;
    const auto previous = applicationOfUnique.find(oldOwner);
    if (!oldOwner.empty() && previous != applicationOfUnique.end() && previous->second == *appID) {
        applicationOfUnique.erase(previous);
    }
    if (!newOwner.empty()) applicationOfUnique[newOwner] = *appID;
}

std::optional<std::string> NameOwners::applicationOf(const std::string& name) const {
    if (const auto appID = applicationIDOfName(name)) return appID;
    const auto found = applicationOfUnique.find(name);
    if (found == applicationOfUnique.end()) return std::nullopt;
    return found->second;
}

bool NameOwners::holds(const std::string& unique, const std::string& appID) const {
    const auto found = applicationOfUnique.find(unique);
    return found != applicationOfUnique.end() && found->second == appID;
}

std::string describeTraffic(const Traffic& traffic, const NameOwners& owners) {
    const WireMessage& wire = traffic.wire;
    std::string to = "everyone";
    if (!traffic.destination.empty())
        to = quoted(owners.applicationOf(traffic.destination).value_or(traffic.destination));
    std::string line = traffic.member + " from=" + quoted(wire.senderAppID);
    if (traffic.member == kActivateMember) {
        line += " to=" + to + " commandLine=" + payloadText(wire.payload);
    } else if (traffic.member == kForwardMember) {
        line += " to=" + to + " origin=" + quoted(wire.originAppID) +
                " version=" + quoted(wire.originAppVersion) + " name=" + quoted(wire.name) +
                " payload=" + payloadText(wire.payload);
    } else {
        line += " version=" + quoted(wire.senderAppVersion) + " to=" + to +
                " name=" + quoted(wire.name) + " payload=" + payloadText(wire.payload);
        if (wire.skipServiceForward) line += " skipServiceForward=1";
    }
    // An empty requester is allowed for an Activate: nobody is claimed.
    const bool claimsNobody = traffic.member == kActivateMember && wire.senderAppID.empty();
    if (!claimsNobody && !owners.holds(traffic.sender, wire.senderAppID)) {
        line += " unverified-sender=" + quoted(traffic.sender);
    }
    return line;
}

}  // namespace kestrel::tool
