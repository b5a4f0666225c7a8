// The sender checks of inbound messages, their caches and their driver calls.
#include "kestrel/inbound_checks.h"

#include <algorithm>
#include <utility>

#include "kestrel/bus_names.h"
#include "kestrel/kestrel_log.h"

namespace kestrel {
namespace {

constexpr int32_t Warn = trellis::LogLevel::Warn;

constexpr const char16_t* kCategory = u"KestrelEndpoint";

std::size_t textBytes(const InboundMessage& message) {
    const DeliveredMessage& d = message.delivered;
    return 2 * (d.name.size() + (d.payload ? d.payload->size() : 0)) + d.peerAppID.size() +
           d.peerAppVersion.size() + message.sender.size();
}

bool decidedAll(const InboundMessage& message) {
    return message.ownsClaimedID != Check::Unknown && message.sameUser != Check::Unknown &&
           message.ownsRouterName != Check::Unknown;
}

// Only the driver's "nobody owns it" means no owner: any other error (a
// time-out of a driver too busy to answer) tells nothing about the name.
std::optional<std::string> ownerIn(sd_bus_message* reply) {
    if (sd_bus_message_is_method_error(reply, nullptr)) {
        if (sd_bus_message_is_method_error(reply, SD_BUS_ERROR_NAME_HAS_NO_OWNER))
            return std::string();
        return std::nullopt;
    }
    const char* owner = nullptr;
    if (sd_bus_message_read(reply, "s", &owner) < 0 || owner == nullptr) return std::nullopt;
    return std::string(owner);
}

std::optional<uid_t> userIn(sd_bus_message* reply) {
    uint32_t user = 0;
    if (sd_bus_message_is_method_error(reply, nullptr) ||
        sd_bus_message_read(reply, "u", &user) < 0)
        return std::nullopt;
    return static_cast<uid_t>(user);
}

Check ownerCheck(const std::optional<std::string>& owner, const std::string& sender) {
    return owner && *owner == sender ? Check::Passed : Check::Failed;
}

Check userCheck(InboundMessage& message, const std::optional<uid_t>& user, uid_t ownUser) {
    if (!user) return Check::Failed;
    message.senderUser = *user;
    return *user == ownUser ? Check::Passed : Check::Failed;
}

}  // namespace

InboundChecks::InboundChecks(sd_bus* b, uid_t user, RefusalLog& refusalLog, Decided onDecided)
    : bus(b), ownUser(user), refusals(refusalLog), decided(std::move(onDecided)) {}

InboundChecks::~InboundChecks() = default;

void InboundChecks::take(InboundMessage message) {
    message.ownsClaimedID = message.claimedAppID ? Check::Unknown : Check::Passed;
    message.ownsRouterName = message.fromRouterOnly ? Check::Unknown : Check::Passed;
    message.sameUser = Check::Unknown;
    if (message.claimedAppID) {
        const auto name = busNameForApp(*message.claimedAppID);
        if (name) {
            message.claimedName = *name;
        } else {
            message.ownsClaimedID = Check::Failed;
        }
        const auto router = routerNameForApp(*message.claimedAppID);
        if (message.fromRouterOnly && router) {
            message.routerName = *router;
        } else if (message.fromRouterOnly) {
            message.ownsRouterName = Check::Failed;
        }
    }
    settleFromCache(message);
    const auto queue = waiting.find(message.sender);
    SenderQueue* own = queue != waiting.end() ? &queue->second : nullptr;
    if (decidedAll(message) && own == nullptr) return decided(std::move(message));
    const std::size_t bytes = textBytes(message);
    if (!roomFor(message, bytes, own)) return;
    askForUnknown(message);
    if (decidedAll(message) && own == nullptr) return decided(std::move(message));
    SenderQueue& into = own != nullptr ? *own : waiting[message.sender];
    into.bytes += bytes;
    into.messages.push_back(std::move(message));
    ++waitingCount;
    waitingBytes += bytes;
}

// Settles the checks that the caches can answer now; a settled check stays
// as it was judged.
void InboundChecks::settleFromCache(InboundMessage& message) {
    if (message.ownsClaimedID == Check::Unknown) {
        if (const std::string* owner = ownerByName.find(message.claimedName))
            message.ownsClaimedID = *owner == message.sender ? Check::Passed : Check::Failed;
    }
    if (message.ownsRouterName == Check::Unknown) {
        if (const std::string* owner = ownerByName.find(message.routerName))
            message.ownsRouterName = *owner == message.sender ? Check::Passed : Check::Failed;
    }
    if (message.sameUser == Check::Unknown) {
        if (const uid_t* user = userByUniqueName.find(message.sender))
            message.sameUser = userCheck(message, *user, ownUser);
    }
}

// Tested before anything is asked of the driver, so that a message refused
// costs no driver call.
bool InboundChecks::roomFor(InboundMessage& message, std::size_t bytes, SenderQueue* queue) {
    if (bytes > kMaxWaitingBytes) {
        refuseTooLarge(message, bytes);
        return false;
    }
    if (queue != nullptr && (queue->messages.size() >= kMaxWaitingPerSender ||
                             queue->bytes + bytes > kMaxWaitingBytesPerSender)) {
        refuseOverRoom(message, queue->messages.size(), &queue->refusing);
        return false;
    }
    if (waitingCount >= kMaxWaiting || waitingBytes + bytes > kMaxWaitingBytes) {
        refuseOverRoom(message, waitingCount, queue != nullptr ? &queue->refusing : &refusingAll);
        return false;
    }
    return true;
}

void InboundChecks::askForUnknown(InboundMessage& message) {
    if (message.ownsClaimedID == Check::Unknown)
        message.ownsClaimedID = startLookup(LookupKind::Owner, message.claimedName, message.sender);
    if (message.ownsRouterName == Check::Unknown)
        message.ownsRouterName = startLookup(LookupKind::Owner, message.routerName, message.sender);
    if (message.sameUser == Check::Unknown)
        message.sameUser = startLookup(LookupKind::User, message.sender, message.sender);
}

// One driver call per name at a time, which remembers every sender waiting
// for it; Failed when it cannot be made, which fails the check at once.
Check InboundChecks::startLookup(LookupKind kind, const std::string& key,
                                 const std::string& sender) {
    auto& lookups = kind == LookupKind::Owner ? ownerLookups : userLookups;
    const auto running = lookups.find(key);
    if (running != lookups.end()) {
        std::vector<std::string>& senders = running->second.senders;
        if (std::find(senders.begin(), senders.end(), sender) == senders.end())
            senders.push_back(sender);
        return Check::Unknown;
    }
    const char* member = kind == LookupKind::Owner ? "GetNameOwner" : "GetConnectionUnixUser";
    sd_bus_message* raw = nullptr;
    if (sd_bus_message_new_method_call(bus, &raw, kDriverName, kDriverPath, kDriverInterface,
                                       member) < 0)
        return Check::Failed;
    const MessagePtr call(raw);
    if (sd_bus_message_append(call.get(), "s", key.c_str()) < 0) return Check::Failed;
    Lookup& lookup = lookups[key];
    lookup.checks = this;
    lookup.kind = kind;
    lookup.key = key;
    lookup.senders.push_back(sender);
    sd_bus_slot* slot = nullptr;
    if (sd_bus_call_async(bus, &slot, call.get(), &InboundChecks::onLookupReply, &lookup,
                          kDriverCallTimeoutUsec) < 0) {
        lookups.erase(key);
        return Check::Failed;
    }
    lookup.slot.reset(slot);
    return Check::Unknown;
}

int InboundChecks::onLookupReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto* lookup = static_cast<Lookup*>(userdata);
    InboundChecks* self = lookup->checks;
    const LookupKind kind = lookup->kind;
    const std::string key = lookup->key;
    const std::vector<std::string> senders = std::move(lookup->senders);
    // sd-bus holds the slot while this runs, so the entry may go now.
    (kind == LookupKind::Owner ? self->ownerLookups : self->userLookups).erase(key);
    self->lookupAnswered(kind, key, senders, reply);
    return 1;
}

// Remembers an answer, never the lack of one, and settles the messages of
// the senders that waited for it, and only those.
void InboundChecks::lookupAnswered(LookupKind kind, const std::string& key,
                                   const std::vector<std::string>& senders, sd_bus_message* reply) {
    if (kind == LookupKind::Owner) {
        const std::optional<std::string> owner = ownerIn(reply);
        if (owner) ownerByName.put(key, *owner);
        for (const std::string& sender : senders) {
            const auto queue = waiting.find(sender);
            if (queue == waiting.end()) continue;
            for (InboundMessage& message : queue->second.messages) {
                if (message.ownsClaimedID == Check::Unknown && message.claimedName == key)
                    message.ownsClaimedID = ownerCheck(owner, message.sender);
                if (message.ownsRouterName == Check::Unknown && message.routerName == key)
                    message.ownsRouterName = ownerCheck(owner, message.sender);
            }
        }
    } else {
        const std::optional<uid_t> user = userIn(reply);
        if (user) userByUniqueName.put(key, *user);
        const auto queue = waiting.find(key);
        if (queue != waiting.end()) {
            for (InboundMessage& message : queue->second.messages) {
                if (message.sameUser == Check::Unknown)
                    message.sameUser = userCheck(message, user, ownUser);
            }
        }
    }
    for (const std::string& sender : senders) releaseDecided(sender);
}

// Hands on the sender's decided messages that no undecided one precedes.
void InboundChecks::releaseDecided(const std::string& sender) {
    const auto found = waiting.find(sender);
    if (found == waiting.end()) return;
    SenderQueue& queue = found->second;
    std::vector<InboundMessage> ready;
    while (!queue.messages.empty() && decidedAll(queue.messages.front())) {
        const std::size_t bytes = textBytes(queue.messages.front());
        queue.bytes -= bytes;
        waitingBytes -= bytes;
        --waitingCount;
        ready.push_back(std::move(queue.messages.front()));
        queue.messages.pop_front();
    }
    if (queue.messages.empty()) waiting.erase(found);
    if (waitingCount == 0) refusingAll = false;
    for (InboundMessage& message : ready) decided(std::move(message));
}

void InboundChecks::refuseOverRoom(InboundMessage& message, std::size_t waitingThere,
                                   bool* refusing) {
    const auto now = RefusalLog::Clock::now();
    if (*refusing) {
        refusals.countLeftOut(message.sender, Refusal::OverLimit, now);
    } else {
        *refusing = true;
        if (refusals.admit(message.sender, Refusal::OverLimit, now)) {
            log(Warn, kCategory,
                u"Refused %hs from %hs: %d messages wait for their sender checks; further messages are "
                u"refused without a log record until they are done",
                message.member, message.sender.c_str(), static_cast<int>(waitingThere));
        }
    }
    if (message.message && sd_bus_message_get_expect_reply(message.message.get()) > 0) {
        sd_bus_reply_method_errorf(message.message.get(), SD_BUS_ERROR_LIMITS_EXCEEDED,
                                   "Too many messages wait for their sender checks");
    }
}

void InboundChecks::refuseTooLarge(InboundMessage& message, std::size_t bytes) {
    if (refusals.admit(message.sender, Refusal::TooLarge, RefusalLog::Clock::now())) {
        log(Warn, kCategory,
            u"Refused %hs from %hs: its text of %llu bytes is over the %u MiB that may wait for "
            u"sender checks",
            message.member, message.sender.c_str(), static_cast<unsigned long long>(bytes),
            static_cast<unsigned>(kMaxWaitingBytes >> 20));
    }
    if (message.message && sd_bus_message_get_expect_reply(message.message.get()) > 0) {
        sd_bus_reply_method_errorf(message.message.get(), SD_BUS_ERROR_LIMITS_EXCEEDED,
                                   "The message is too large to wait for its sender checks");
    }
}

void InboundChecks::ownerChanged(const std::string& name, const std::string& oldOwner,
                                 const std::string& newOwner) {
    ownerByName.put(name, newOwner);
    if (!oldOwner.empty()) userByUniqueName.erase(oldOwner);
}

// An answer the driver did not give is not remembered: the next send asks again.
std::optional<std::string> InboundChecks::ownerOf(const std::string& busName) {
    if (const std::string* known = ownerByName.find(busName)) {
        if (known->empty()) return std::nullopt;
        return *known;
    }
    bool answered = false;
    const auto owner = nameOwner(bus, busName, &answered);
    if (answered) ownerByName.put(busName, owner.value_or(std::string()));
    return owner;
}

std::optional<uid_t> InboundChecks::userOf(const std::string& uniqueName) {
    if (const uid_t* known = userByUniqueName.find(uniqueName)) return *known;
    const auto user = connectionUser(bus, uniqueName);
    if (user) userByUniqueName.put(uniqueName, *user);
    return user;
}

void InboundChecks::abandonWaiting(const std::function<void(InboundMessage&)>& abandon) {
    std::unordered_map<std::string, SenderQueue> abandoned;
    abandoned.swap(waiting);
    waitingCount = 0;
    waitingBytes = 0;
    refusingAll = false;
    for (auto& entry : abandoned) {
        for (InboundMessage& message : entry.second.messages) abandon(message);
    }
}

}  // namespace kestrel
