// InboundChecks: who sent each inbound message, decided without blocking the
// inbound path. It keeps the owners of participants' names, learnt only from
// the bus driver (its NameOwnerChanged signals and GetNameOwner answers),
// and the users of connections (GetConnectionUnixUser), each in a RecentMap.
// A message whose checks need an answer that is not known yet waits, behind
// every earlier message of its sender, while the driver is asked
// asynchronously (one call in flight per name); messages of other senders
// pass it. The room to wait is tested before anything is asked: each sender
// has a small share of it (kMaxWaitingPerSender messages holding at most
// kMaxWaitingBytesPerSender of text, though one waiting alone may hold
// more), and all of them together kMaxWaiting messages (kMaxWaitingBytes of
// text). Beyond that a message is refused with LimitsExceeded, and one log
// record tells of each such burst.
// The sending side asks the same caches synchronously. Owned by the Endpoint
// and used under its connection lock.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "kestrel/bus_handles.h"
#include "kestrel/recent_map.h"
#include "kestrel/refusal_log.h"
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

    // The bus names behind the two owner checks, while they wait.
    std::string claimedName;
    std::string routerName;
};

class InboundChecks {
public:
    static constexpr std::size_t kMaxWaiting = 1024;
    static constexpr std::size_t kMaxWaitingBytes = 16u << 20;
    static constexpr std::size_t kMaxWaitingPerSender = 64;
    static constexpr std::size_t kMaxWaitingBytesPerSender = 1u << 20;
    static constexpr std::size_t kMaxRememberedOwners = 4096;
    static constexpr std::size_t kMaxRememberedUsers = 1024;

    // `decided` receives each message once all its checks are known, in the
    // order its sender sent them. `refusals` limits the records of refusals
    // for the room.
    using Decided = std::function<void(InboundMessage&&)>;
    InboundChecks(sd_bus* bus, uid_t user, RefusalLog& refusals, Decided decided);
    ~InboundChecks();
    InboundChecks(const InboundChecks&) = delete;
    InboundChecks& operator=(const InboundChecks&) = delete;

    // Decides `message` now or keeps it until the lookups it needs return;
    // refuses it (and answers its caller) when its sender's share of the
    // room, or the room, is full, before asking anything.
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
        std::vector<std::string> senders;  // whose waiting messages need the answer
    };
    // One sender's waiting messages, in the order it sent them.
    struct SenderQueue {
        std::deque<InboundMessage> messages;
        std::size_t bytes = 0;
        bool refusing = false;  // a refusal for the room was logged since it last emptied
    };

    void settleFromCache(InboundMessage& message);
    bool roomFor(InboundMessage& message, std::size_t bytes, SenderQueue* queue);
    void askForUnknown(InboundMessage& message);
    Check startLookup(LookupKind kind, const std::string& key, const std::string& sender);
    static int onLookupReply(sd_bus_message* reply, void* userdata, sd_bus_error* error);
    void lookupAnswered(LookupKind kind, const std::string& key,
                        const std::vector<std::string>& senders, sd_bus_message* reply);
    void releaseDecided(const std::string& sender);
    void refuseOverRoom(InboundMessage& message, std::size_t waitingThere, bool* refusing);
    void refuseTooLarge(InboundMessage& message, std::size_t bytes);

    sd_bus* bus;
    uid_t ownUser;
    RefusalLog& refusals;
    Decided decided;
    // Owners of participants' names ("" for none); users of connections.
    RecentMap<std::string> ownerByName{kMaxRememberedOwners};
    RecentMap<uid_t> userByUniqueName{kMaxRememberedUsers};
    // Driver calls under way, by the name they ask about. Node-based, so the
    // reply callbacks' pointers to the entries stay valid.
    std::unordered_map<std::string, Lookup> ownerLookups;
    std::unordered_map<std::string, Lookup> userLookups;
    std::unordered_map<std::string, SenderQueue> waiting;  // by sender
    std::size_t waitingCount = 0;
    std::size_t waitingBytes = 0;
    bool refusingAll = false;  // a refusal for the whole room was logged since it last emptied
};

}  // namespace kestrel
