// The sender checks of inbound messages, their caches and their driver calls.
#include "kestrel/inbound_checks.h"

#include <utility>
#include <vector>

#include "kestrel/bus_names.h"
#include "kestrel/kestrel_log.h"

namespace kestrel {
namespace {

using trellis::LogLevel::Warn;

constexpr const char16_t* kCategory = u"KestrelEndpoint";
// Unique names are never reused on a bus, so their users can be remembered;
// the maps are only emptied when they grow this large.
constexpr std::size_t kMaxRememberedUsers = 1024;
constexpr std::size_t kMaxRememberedOwners = 4096;

std::size_t textBytes(const InboundMessage& message) {
    const DeliveredMessage& d = message.delivered;
    return 2 * (d.name.size() + (d.payload ? d.payload->size() : 0)) + d.peerAppID.size() +
           d.peerAppVersion.size() + message.sender.size();
}

bool decidedAll(const InboundMessage& message) {
    return message.ownsClaimedID != Check::Unknown && message.sameUser != Check::Unknown &&
           message.ownsRouterName != Check::Unknown;
}

}  // namespace

InboundChecks::InboundChecks(sd_bus* b, uid_t user, Decided onDecided)
    : bus(b), ownUser(user), decided(std::move(onDecided)) {}

InboundChecks::~InboundChecks() = default;

void InboundChecks::take(InboundMessage message) {
    message.ownsClaimedID = message.claimedAppID ? Check::Unknown : Check::Passed;
    message.ownsRouterName = message.fromRouterOnly ? Check::Unknown : Check::Passed;
    message.sameUser = Check::Unknown;
    fillFromCache(message);
    if (decidedAll(message) && !senderWaits(message.sender)) {
        decided(std::move(message));
        return;
    }
    const std::size_t bytes = textBytes(message);
    if (waiting.size() >= kMaxWaiting || waitingBytes + bytes > kMaxWaitingBytes)
        return refuseOverLimit(message);
    waitingBytes += bytes;
    ++waitingBySender[message.sender];
    waiting.push_back(std::move(message));
}

// Settles the checks still unknown from what is known now; a check that is
// settled stays as it was judged when the message arrived.
void InboundChecks::fillFromCache(InboundMessage& message) {
    if (message.claimedAppID && message.ownsClaimedID == Check::Unknown) {
        const auto name = busNameForApp(*message.claimedAppID);
        message.ownsClaimedID = name ? ownerCheck(*name, message.sender) : Check::Failed;
    }
    if (message.claimedAppID && message.fromRouterOnly &&
        message.ownsRouterName == Check::Unknown) {
        const auto router = routerNameForApp(*message.claimedAppID);
        message.ownsRouterName = router ? ownerCheck(*router, message.sender) : Check::Failed;
    }
    if (message.sameUser == Check::Unknown) message.sameUser = userCheck(message);
}

Check InboundChecks::ownerCheck(const std::string& busName, const std::string& sender) {
    const auto known = ownerByName.find(busName);
    if (known != ownerByName.end()) return known->second == sender ? Check::Passed : Check::Failed;
    return startLookup(LookupKind::Owner, busName) ? Check::Unknown : Check::Failed;
}

Check InboundChecks::userCheck(InboundMessage& message) {
    const auto known = userByUniqueName.find(message.sender);
    if (known != userByUniqueName.end()) {
        message.senderUser = known->second;
        return known->second == ownUser ? Check::Passed : Check::Failed;
    }
    return startLookup(LookupKind::User, message.sender) ? Check::Unknown : Check::Failed;
}

// One driver call per name at a time; false when it cannot be made, which
// fails the check at once.
bool InboundChecks::startLookup(LookupKind kind, const std::string& key) {
    auto& lookups = kind == LookupKind::Owner ? ownerLookups : userLookups;
    if (lookups.count(key) != 0) return true;
    Lookup& lookup = lookups[key];
    lookup.checks = this;
    lookup.kind = kind;
    lookup.key = key;
    const char* member = kind == LookupKind::Owner ? "GetNameOwner" : "GetConnectionUnixUser";
    sd_bus_slot* slot = nullptr;
    if (sd_bus_call_method_async(bus, &slot, kDriverName, kDriverPath, kDriverInterface, member,
                                 &InboundChecks::onLookupReply, &lookup, "s", key.c_str()) < 0) {
        lookups.erase(key);
        return false;
    }
    lookup.slot.reset(slot);
    return true;
}

int InboundChecks::onLookupReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto* lookup = static_cast<Lookup*>(userdata);
    InboundChecks* self = lookup->checks;
    const LookupKind kind = lookup->kind;
    const std::string key = lookup->key;
    // sd-bus holds the slot while this runs, so the entry may go now.
    (kind == LookupKind::Owner ? self->ownerLookups : self->userLookups).erase(key);
    self->lookupAnswered(kind, key,
                         sd_bus_message_is_method_error(reply, nullptr) ? nullptr : reply);
    return 1;
}

// Records the answer (an error or no reply: no owner, no user) and settles
// the waiting messages that needed it.
void InboundChecks::lookupAnswered(LookupKind kind, const std::string& key, sd_bus_message* reply) {
    if (kind == LookupKind::Owner) {
        const char* owner = nullptr;
        if (reply == nullptr || sd_bus_message_read(reply, "s", &owner) < 0 || owner == nullptr)
            owner = "";
        rememberOwner(key, owner);
        for (InboundMessage& message : waiting) fillFromCache(message);
    } else {
        uint32_t user = 0;
        const bool known = reply != nullptr && sd_bus_message_read(reply, "u", &user) >= 0;
        if (known) rememberUser(key, static_cast<uid_t>(user));
        for (InboundMessage& message : waiting) {
            if (message.sender != key || message.sameUser != Check::Unknown) continue;
            message.sameUser =
                known ? (static_cast<uid_t>(user) == ownUser ? Check::Passed : Check::Failed)
                      : Check::Failed;
            if (known) message.senderUser = static_cast<uid_t>(user);
        }
    }
    releaseDecided();
}

// Hands on every decided message that no undecided one of its sender precedes.
void InboundChecks::releaseDecided() {
    std::vector<InboundMessage> ready;
    std::deque<InboundMessage> still;
    std::unordered_map<std::string, bool> blocked;
    for (InboundMessage& message : waiting) {
        if (blocked.count(message.sender) == 0 && decidedAll(message)) {
            waitingBytes -= textBytes(message);
            if (--waitingBySender[message.sender] == 0) waitingBySender.erase(message.sender);
            ready.push_back(std::move(message));
        } else {
            blocked[message.sender] = true;
            still.push_back(std::move(message));
        }
    }
    waiting.swap(still);
    if (waiting.empty()) refusingBurst = false;
    for (InboundMessage& message : ready) decided(std::move(message));
}

bool InboundChecks::senderWaits(const std::string& sender) const {
    return waitingBySender.count(sender) != 0;
}

void InboundChecks::refuseOverLimit(InboundMessage& message) {
    if (!refusingBurst) {
        refusingBurst = true;
        log(Warn, kCategory,
            u"Refused %hs from %hs: %d messages wait for their sender checks; further messages are refused "
            u"without a log record until they are done",
            message.member, message.sender.c_str(), static_cast<int>(waiting.size()));
    }
    if (message.message && sd_bus_message_get_expect_reply(message.message.get()) > 0) {
        sd_bus_reply_method_errorf(message.message.get(), SD_BUS_ERROR_LIMITS_EXCEEDED,
                                   "Too many messages wait for their sender checks");
    }
}

void InboundChecks::ownerChanged(const std::string& name, const std::string& oldOwner,
                                 const std::string& newOwner) {
    rememberOwner(name, newOwner);
    if (!oldOwner.empty()) userByUniqueName.erase(oldOwner);
}

std::optional<std::string> InboundChecks::ownerOf(const std::string& busName) {
    auto known = ownerByName.find(busName);
    if (known == ownerByName.end()) {
        rememberOwner(busName, nameOwner(bus, busName).value_or(std::string()));
        known = ownerByName.find(busName);
    }
    if (known->second.empty()) return std::nullopt;
    return known->second;
}

std::optional<uid_t> InboundChecks::userOf(const std::string& uniqueName) {
    const auto known = userByUniqueName.find(uniqueName);
    if (known != userByUniqueName.end()) return known->second;
    const auto user = connectionUser(bus, uniqueName);
    if (user) rememberUser(uniqueName, *user);
    return user;
}

void InboundChecks::abandonWaiting(const std::function<void(InboundMessage&)>& abandon) {
    std::deque<InboundMessage> abandoned;
    abandoned.swap(waiting);
    waitingBySender.clear();
    waitingBytes = 0;
    refusingBurst = false;
    for (InboundMessage& message : abandoned) abandon(message);
}

void InboundChecks::rememberOwner(const std::string& busName, const std::string& owner) {
    if (ownerByName.size() >= kMaxRememberedOwners && ownerByName.count(busName) == 0)
        ownerByName.clear();
    ownerByName[busName] = owner;
}

void InboundChecks::rememberUser(const std::string& uniqueName, uid_t user) {
    if (userByUniqueName.size() >= kMaxRememberedUsers) userByUniqueName.clear();
    userByUniqueName[uniqueName] = user;
}

}  // namespace kestrel
