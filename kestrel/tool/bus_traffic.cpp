// Lines of the bus monitor, their JSON form and the monitor's filter.
#include "kestrel/tool/bus_traffic.h"

#include <fnmatch.h>

#include <algorithm>

#include "kestrel/bus_names.h"
#include "kestrel/tool/json_text.h"
#include "util/quoted_text.h"

namespace kestrel {
namespace {

using trellis::quoted;

// Matched at the start of a name by messageTypeOf. The tool's main.cpp builds full names with the
// same text in its own kPrefix, so the two must change together.
constexpr const char* kSuitePrefix = "kestrel.SuiteMessage.";

// An absent payload prints without quotes, so it stays distinct from a payload whose text is the
// word (null), which prints inside them.
std::string payloadText(const std::optional<std::string>& payload) {
    return payload ? quoted(*payload) : "(null)";
}

bool isBroadcast(const Traffic& traffic) { return traffic.destination.empty(); }

// The receiver as printed: the id whose name it holds, or the name it was
// sent to.
std::string receiverOf(const Traffic& traffic, const NameOwners& owners) {
    return owners.applicationOf(traffic.destination).value_or(traffic.destination);
}

// The sending connection when it does not hold the id it claims; an empty
// requester is allowed for an Activate: nobody is claimed.
std::optional<std::string> unverifiedSender(const Traffic& traffic, const NameOwners& owners) {
    // Both conditions are needed: a Deliver, Forward or Broadcast with an empty sender id still
    // goes through the ownership test below.
    const bool claimsNobody = traffic.member == kActivateMember && traffic.wire.senderAppID.empty();
    if (claimsNobody || owners.holds(traffic.sender, traffic.wire.senderAppID)) return std::nullopt;
    return traffic.sender;
}

// The result is a bit to be tested against TrafficFilter::kinds. An unknown member gives 0, which
// shares no bit with a mask, so admits refuses it whatever the mask is.
unsigned kindOf(const std::string& member) {
    if (member == kDeliverMember) return kKindDeliver;
    if (member == kBroadcastMember) return kKindBroadcast;
    if (member == kForwardMember) return kKindForward;
    if (member == kActivateMember) return kKindActivate;
    return 0;
}

bool anyEquals(const std::vector<std::string>& list, const std::string& text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

}  // namespace

void NameOwners::ownerChanged(const std::string& name, const std::string& oldOwner,
                              const std::string& newOwner) {
    // A name that does not decode to an application id, such as a connection's unique name, leaves
    // the map untouched.
    const auto appID = applicationIDOfName(name);
    if (!appID) return;
    const auto previous = applicationOfUnique.find(oldOwner);
    // The map keeps one id for each connection, the one it took last. The entry goes only if it
    // still holds the id being given up: when :1.9 takes A and then B, its entry says B, and a
    // later release of A must not erase it.
    if (!oldOwner.empty() && previous != applicationOfUnique.end() && previous->second == *appID) {
        applicationOfUnique.erase(previous);
    }
    // This follows the removal above, so when old and new owner are the same connection the entry
    // ends up present. An empty newOwner means the name was released, and nothing is stored.
    if (!newOwner.empty()) applicationOfUnique[newOwner] = *appID;
}

std::optional<std::string> NameOwners::applicationOf(const std::string& name) const {
    // Decoding comes first, so a participant's name yields its id even when nobody holds it at the
    // moment. The map is consulted just for names that do not decode, and an unknown connection
    // gives nullopt.
    if (const auto appID = applicationIDOfName(name)) return appID;
    const auto found = applicationOfUnique.find(name);
    if (found == applicationOfUnique.end()) return std::nullopt;
    return found->second;
}

bool NameOwners::holds(const std::string& unique, const std::string& appID) const {
    // Lookup uses find rather than operator[], which would not compile on a const map and would
    // otherwise add empty entries for unknown senders.
    const auto found = applicationOfUnique.find(unique);
    return found != applicationOfUnique.end() && found->second == appID;
}

std::string describeTraffic(const Traffic& traffic, const NameOwners& owners) {
    const WireMessage& wire = traffic.wire;
    // The word everyone stands without quotes, so a broadcast cannot be mistaken for a message
    // sent to a receiver of that name.
    const std::string to = isBroadcast(traffic) ? "everyone" : quoted(receiverOf(traffic, owners));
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
        // The flag is printed when set and left out otherwise, whereas the JSON form writes it in
        // both cases.
        if (wire.skipServiceForward) line += " skipServiceForward=1";
    }
    if (const auto unverified = unverifiedSender(traffic, owners))
        line += " unverified-sender=" + quoted(*unverified);
    return line;
}

std::string trafficJson(const Traffic& traffic, const NameOwners& owners, const Moment& at) {
    const WireMessage& wire = traffic.wire;
    return jsonObject([&](JsonText& json) {
        json.field("time", isoTime(at.realtimeUsec))
            .field("timeUsec", at.realtimeUsec)
            .field("kind", traffic.member)
            .field("from", wire.senderAppID);
        if (traffic.member == kActivateMember) {
            json.field("to", receiverOf(traffic, owners)).field("commandLine", wire.payload);
        } else if (traffic.member == kForwardMember) {
            json.field("to", receiverOf(traffic, owners))
                .field("origin", wire.originAppID)
                .field("version", wire.originAppVersion)
                .field("name", wire.name)
                .field("payload", wire.payload);
        } else {
            // The key is written first and then exactly one value, null or the receiver, because
            // the writer expects a value after each key.
            json.field("version", wire.senderAppVersion).key("to");
            if (isBroadcast(traffic)) {
                json.null();
            } else {
                json.value(receiverOf(traffic, owners));
            }
            json.field("name", wire.name)
                .field("payload", wire.payload)
                .field("skipServiceForward", wire.skipServiceForward);
        }
        if (const auto unverified = unverifiedSender(traffic, owners))
            json.field("unverified-sender", *unverified);
    });
}

std::string messageTypeOf(const std::string& name) {
    const std::string prefix = kSuitePrefix;
    // Searching backwards from position 0 can match at the very start alone, which makes this a
    // starts-with test. The name "kestrel.SuiteMessage.vtsc.demo.Annotate" becomes
    // "vtsc.demo.Annotate"; a name with the prefix further in comes back whole.
    return name.rfind(prefix, 0) == 0 ? name.substr(prefix.size()) : name;
}

bool TrafficFilter::admits(const Traffic& traffic, const NameOwners& owners) const {
    if ((kindOf(traffic.member) & kinds) == 0) return false;
    if (!from.empty() && !anyEquals(from, traffic.wire.senderAppID)) return false;
    // A broadcast has no receiver to compare, so a non-empty `to` list excludes it. Other messages
    // are compared by the resolved id, so a message sent to a unique name matches the id that
    // connection holds.
    if (!to.empty() && (isBroadcast(traffic) || !anyEquals(to, receiverOf(traffic, owners))))
        return false;
    if (types.empty()) return true;
    // An Activate carries no message type, so it is refused here even for the pattern "*".
    if (traffic.member == kActivateMember) return false;
    const std::string& name = traffic.wire.name;
    const std::string type = messageTypeOf(name);
    return std::any_of(types.begin(), types.end(), [&](const std::string& pattern) {
        // fnmatch returns 0 on a match. With no flags a "*" also runs across dots and slashes, so
        // "vtsc.*" fits the type "vtsc.demo.Annotate", while "kestrel.*" fits the same message
        // through its whole name.
        return fnmatch(pattern.c_str(), type.c_str(), 0) == 0 ||
               fnmatch(pattern.c_str(), name.c_str(), 0) == 0;
    });
}

}  // namespace kestrel
