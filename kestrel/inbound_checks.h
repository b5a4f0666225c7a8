// InboundChecks: who sent each inbound message, decided without blocking the
// inbound path. It keeps the owners of participants' names, learnt only from
// the bus driver (its NameOwnerChanged signals and GetNameOwner answers),
// and the users of connections (GetConnectionUnixUser). A message whose
// checks need an answer that is not known yet waits, behind every earlier
// message of its sender, while the driver is asked asynchronously; messages
// of other senders pass it. At most kMaxWaiting messages (kMaxWaitingBytes of
// text) wait: beyond that a message is refused with LimitsExceeded, and one
// log record tells of each such burst. The sending side asks the same caches
// synchronously. Owned by the Endpoint and used under its connection lock.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

#include "kestrel/bus_handles.h"
#include "kestrel/wire_message.h"

namespace kestrel {

enum class Check { Passed, Failed, Unknown };

// One inbound call or broadcast and what its sender must be.
struct InboundMessage {
    MessagePtr message;                       // kept for the reply
    const char* member = "";                  // Deliver, Forward, Activate, Broadcast or Routes
    std::string sender;                       // the sending connection's unique name
    std::optional<std::string> claimedAppID;  // the id whose name the sender must own
    bool fromRouterOnly = false;              // and its router name too (Forward)
    bool asksForRoutes = false;               // Routes: answered here, never delivered
    DeliveredMessage delivered;               // what the callback gets when admitted

    // Filled in by InboundChecks: the sender owns the claimed id's name, runs
    // as this user, owns the router name.
    Check ownsClaimedID = Check::Passed;
    Check sameUser = Check::Unknown;
    Check ownsRouterName = Check::Passed;
    std::optional<uid_t> senderUser;  // when the driver told it
};

class InboundChecks {
public:
    static constexpr std::size_t kMaxWaiting = 256;
    static constexpr std::size_t kMaxWaitingBytes = 16u << 20;

    // `decided` receives each message once all its checks are known, in the
    // order its sender sent them.
    using Decided = std::function<void(InboundMessage&&)>;
    InboundChecks(sd_bus* bus, uid_t user, Decided decided);
    ~InboundChecks();
    InboundChecks(const InboundChecks&) = delete;
    InboundChecks& operator=(const InboundChecks&) = delete;

    // Decides `message` now or keeps it until the lookups it needs return;
    // refuses it (and answers its caller) when too many already wait.
    void take(InboundMessage message);

    // A NameOwnerChanged signal that the bus driver sent.
    void ownerChanged(const std::string& name, const std::string& oldOwner,
                      const std::string& newOwner);

    // For the sending side: the owner of a well-known name, the user of a
    // unique name; from the cache, else asked of the driver now.
    std::optional<std::string> ownerOf(const std::string& busName);
    std::optional<uid_t> userOf(const std::string& uniqueName);

    // Hands every waiting message to `abandon` and forgets them.
    void abandonWaiting(const std::function<void(InboundMessage&)>& abandon);

private:
    enum class LookupKind { Owner, User };
    struct Lookup {
        InboundChecks* checks;
        LookupKind kind;
        std::string key;
        SlotPtr slot;
    };

    void fillFromCache(InboundMessage& message);
    Check ownerCheck(const std::string& busName, const std::string& sender);
    Check userCheck(InboundMessage& message);
    bool startLookup(LookupKind kind, const std::string& key);
    static int onLookupReply(sd_bus_message* reply, void* userdata, sd_bus_error* error);
    void lookupAnswered(LookupKind kind, const std::string& key, sd_bus_message* reply);
    void releaseDecided();
    bool senderWaits(const std::string& sender) const;
    void refuseOverLimit(InboundMessage& message);
    void rememberOwner(const std::string& busName, const std::string& owner);
    void rememberUser(const std::string& uniqueName, uid_t user);

    sd_bus* bus;
    uid_t ownUser;
    Decided decided;
    // Owners of participants' names ("" for none); users of connections.
    std::unordered_map<std::string, std::string> ownerByName;
    std::unordered_map<std::string, uid_t> userByUniqueName;
    // Driver calls under way, by the name they ask about. Node-based, so the
    // reply callbacks' pointers to the entries stay valid.
    std::unordered_map<std::string, Lookup> ownerLookups;
    std::unordered_map<std::string, Lookup> userLookups;
    std::deque<InboundMessage> waiting;
    std::unordered_map<std::string, std::size_t> waitingBySender;
    std::size_t waitingBytes = 0;
    bool refusingBurst = false;  // a refusal for the limit was logged since the queue last emptied
};

}  // namespace kestrel
