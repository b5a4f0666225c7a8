// What `kestrel monitor` prints: one line for each message of the
// participants' interface seen on the bus (Deliver, Forward, Broadcast,
// Activate), naming sender and receiver by application id, and the owners of
// the participants' names behind those ids, kept current from the bus
// driver's NameOwnerChanged signals. Value types, one thread.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "kestrel/wire_message.h"

namespace kestrel::tool {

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

}  // namespace kestrel::tool
