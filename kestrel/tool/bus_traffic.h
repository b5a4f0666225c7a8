// What `kestrel monitor` prints: one line for each message of the
// participants' interface seen on the bus (Deliver, Forward, Broadcast,
// Activate), naming sender and receiver by application id, and the owners of
// the participants' names behind those ids, kept current from the bus
// driver's NameOwnerChanged signals; which of them the monitor shows, and
// their JSON form. Value types, one thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kestrel/tool/output_text.h"
#include "kestrel/tool/tool_options.h"
#include "kestrel/wire_message.h"

namespace kestrel {

// Which connection holds which participant's name.
class NameOwners {
public:
    // `name` passed from `oldOwner` to `newOwner` (unique names, "" for none).
    // Names that are not a participant's are ignored.
    void ownerChanged(const std::string& name, const std::string& oldOwner,
                      const std::string& newOwner);

    // The application id behind `name`: a participant's name decoded, or the
    // id whose name the connection `name` (a unique name) holds.
    std::optional<std::string> applicationOf(const std::string& name) const;

    // Whether the connection `unique` holds the name of `appID`.
    bool holds(const std::string& unique, const std::string& appID) const;

private:
    std::map<std::string, std::string> applicationOfUnique;
};

// One message as the monitor saw it. For an Activate, `wire.senderAppID` is
// the requester and `wire.payload` the command line.
struct Traffic {
    std::string member;
    std::string sender;       // unique name of the sending connection
    std::string destination;  // the name it was sent to; empty for a broadcast
    WireMessage wire;
};

// The line, for example
//   Deliver from="vtsc.demo.pen" version="1.5" to="vtsc.trellis.service"
//     name="kestrel.SuiteMessage.vtsc.demo.Annotate" payload="<note/>"
// (on one line). A sender that does not hold the id it claims is named:
// unverified-sender=":1.9"; the receiver will refuse such a message.
std::string describeTraffic(const Traffic& traffic, const NameOwners& owners);

// The same as one JSON object, its members named as the line names them
// ("kind" for the first word; null for a payload of "(null)" and for the
// receiver of a broadcast; skipServiceForward always, as true or false, on
// a Deliver or Broadcast), after "time" (ISO 8601) and "timeUsec"
// (microseconds since the epoch).
std::string trafficJson(const Traffic& traffic, const NameOwners& owners, const Moment& at);

// The message type of a name: the name without a leading
// "kestrel.SuiteMessage.", as Trellis reads it.
std::string messageTypeOf(const std::string& name);

// Which messages the monitor shows. Each list that is not empty must hold
// one that fits: `types` are fnmatch(3) patterns that match the message type
// or the whole name (an Activate has neither); `from` the sender's id as
// printed, `to` the receiver's (a broadcast has none).
struct TrafficFilter {
    unsigned kinds = kAllKinds;
    std::vector<std::string> types;
    std::vector<std::string> from;
    std::vector<std::string> to;

    bool admits(const Traffic& traffic, const NameOwners& owners) const;
};

}  // namespace kestrel
