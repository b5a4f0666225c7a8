// The participant's connection and its thread: start, the dispatch loop and
// its lock, sending on the caller's thread, and the closing drain. What it
// does with received messages is in endpoint_inbound.cpp.
#include "kestrel/endpoint.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "kestrel/bus_names.h"
#include "kestrel/kestrel_log.h"
#include "kestrel/router_role.h"
#include "kestrel/send_result.h"
#include "util/mutex.h"
#include "util/utf8_codec.h"

namespace kestrel {
namespace {

using ConnectionGuard = trellis::LockGuard<ConnectionLock>;
constexpr int32_t Debug = trellis::LogLevel::Debug;
constexpr int32_t Error = trellis::LogLevel::Error;
constexpr int32_t Info = trellis::LogLevel::Info;
constexpr int32_t Warn = trellis::LogLevel::Warn;

constexpr const char16_t* kCategory = u"KestrelEndpoint";
constexpr const char16_t* kForwardMarker = u"ForwardMessageToService+";
// A receiver checks a sender's name while it dispatches the message, so a
// closing participant keeps its name until every peer it sent to has answered
// a Ping sent after those messages (bounded), and a little while after a
// broadcast, whose receivers are unknown.
constexpr auto kCloseDrainLimit = std::chrono::milliseconds(2000);
constexpr std::size_t kMaxPeersToSync = 1024;
constexpr auto kBroadcastGrace = std::chrono::milliseconds(300);
// Bus names of application ids remembered for sending; forgotten all at
// once when this many are known.
constexpr std::size_t kMaxRememberedBusNames = 256;
// A kept text buffer that a large message grew beyond this is given back.
constexpr std::size_t kMaxKeptTextBytes = 64 * 1024;

uint64_t monotonicUsec() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1'000'000u +
           static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

// The poll timeout for an sd-bus deadline (absolute, CLOCK_MONOTONIC).
int pollTimeoutMs(uint64_t deadlineUsec) {
    if (deadlineUsec == UINT64_MAX) return -1;
    const uint64_t now = monotonicUsec();
    if (deadlineUsec <= now) return 0;
    const uint64_t ms = (deadlineUsec - now + 999) / 1000;
    return ms > 60'000 ? 60'000 : static_cast<int>(ms);
}

const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

// Converts the UTF-16 `text` into `kept`, reusing its room, and returns it.
const char* assignUtf8(std::string& kept, const char16_t* text) {
    const char16_t* end = text + std::char_traits<char16_t>::length(text);
    kept.resize(trellis::encodedLength(text, end));
    trellis::encodeUpToNul(text, end, kept.data());
    return kept.c_str();
}

}  // namespace

std::shared_ptr<Endpoint> Endpoint::start(const std::string& applicationID,
                                          const Settings& settings, KestrelCallback callback) {
    std::shared_ptr<Endpoint> endpoint(new Endpoint());
    if (!endpoint->connect(applicationID, settings, callback)) {
        const ConnectionGuard held(endpoint->connection);
        endpoint->finish();
        return nullptr;
    }
    std::shared_ptr<Endpoint> self = endpoint;
    endpoint->thread = std::thread([self] { self->run(); });
    return endpoint;
}

Endpoint::~Endpoint() {
    if (thread.joinable()) thread.join();
}

bool Endpoint::connect(const std::string& applicationID, const Settings& settings,
                       KestrelCallback cb) {
    ownAppID = applicationID;
    ownVersion = settings.appVersion;
    serviceAppID = settings.serviceAppID;
    callback = cb;
    ownUser = geteuid();
    if (!trellis::isWellFormed(ownAppID) || !trellis::isWellFormed(ownVersion)) {
        log(Error, kCategory, u"Application id %hs or version is not UTF-8", ownAppID.c_str());
        return false;
    }
    const auto name = busNameForApp(ownAppID);
    const auto router = routerNameForApp(ownAppID);
    if (!name || !router) {
        log(Error, kCategory, u"Application id %hs cannot be a bus name", ownAppID.c_str());
        return false;
    }
    ownBusName = *name;

    const ConnectionGuard held(connection);
    int result = 0;
    bus = openSessionBus(&result);
    if (!bus) {
        log(Error, kCategory, u"Could not connect to the session bus: %hs", std::strerror(-result));
        return false;
    }
    // Owners are followed before any name is claimed, so that no change is missed.
    const std::string owners = std::string("type='signal',sender='") + kDriverName + "',path='" +
                               kDriverPath + "',interface='" + kDriverInterface +
                               "',member='NameOwnerChanged',arg0namespace='" + kNameNamespace + "'";
    sd_bus_slot* slot = nullptr;
    if (sd_bus_add_match(bus.get(), &slot, owners.c_str(), &Endpoint::onNameOwnerChanged, this) <
        0) {
        log(Error, kCategory, u"Could not follow the owners of participants' names");
        return false;
    }
    ownerSlot.reset(slot);
    if (!serveObject() || !claimName(ownBusName)) return false;
    if (callbackIsInApplet(cb)) {
        if (!claimName(*router)) return false;
        ownRouterName = *router;
    }
    const char* unique = nullptr;
    if (sd_bus_get_unique_name(bus.get(), &unique) < 0 || unique == nullptr) return false;
    ownUniqueName = unique;
    refusals.setLimits(settings.refusalLogInterval, settings.refusalLogBurst);
    checks.emplace(bus.get(), ownUser, refusals,
                   [this](InboundMessage&& inbound) { admitOrRefuse(std::move(inbound)); });

    wakeFd = trellis::UniqueFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wakeFd.valid()) return false;
    log(Info, kCategory, u"Connected to the session bus as %hs (%hs)", ownBusName.c_str(),
        ownUniqueName.c_str());
    return true;
}

bool Endpoint::claimName(const std::string& name) {
    const int result = sd_bus_request_name(bus.get(), name.c_str(), 0);
    if (result >= 0) return true;
    log(Error, kCategory, u"Could not claim the bus name %hs: %hs", name.c_str(),
        result == -EEXIST ? "another participant owns it" : std::strerror(-result));
    return false;
}

// The object with its interface (and, through sd-bus, the standard
// Introspectable, Peer and Properties interfaces), and the broadcasts.
bool Endpoint::serveObject() {
    sd_bus_slot* slot = nullptr;
    if (sd_bus_add_object_vtable(bus.get(), &slot, kObjectPath, kInterface, kVtable, this) < 0) {
        log(Error, kCategory, u"Could not serve %hs", kObjectPath);
        return false;
    }
    objectSlot.reset(slot);
    const std::string rule = std::string("type='signal',path='") + kObjectPath + "',interface='" +
                             kInterface + "',member='" + kBroadcastMember + "'";
    slot = nullptr;
    if (sd_bus_add_match(bus.get(), &slot, rule.c_str(), &Endpoint::onBroadcast, this) < 0) {
        log(Error, kCategory, u"Could not subscribe to broadcasts");
        return false;
    }
    broadcastSlot.reset(slot);
    return true;
}

void Endpoint::stop() {
    stopping.store(true);
    wake();
    if (onBusThread()) {
        // Inside the callback: the thread ends when the callback returns.
        thread.detach();
        return;
    }
    if (thread.joinable()) thread.join();
}

// The thread holds the connection lock except while it waits in poll();
// between two messages it lets the threads that wait for the lock go first.
void Endpoint::run() {
    busThreadId.store(std::this_thread::get_id());
    const ConnectionGuard held(connection);
    while (!stopping.load()) {
        const int r = sd_bus_process(bus.get(), nullptr);
        if (r < 0) {
            log(Error, kCategory, u"Lost the session bus: %hs", std::strerror(-r));
            break;
        }
        if (refusals.nextEnd()) refusals.writeEnded(RefusalLog::Clock::now());
        if (r > 0) {
            connection.letWaitingThreadsIn();
        } else {
            waitForWork();
        }
    }
    drainReplies();
    finish();
}

// Runs the connection until every sent message was acknowledged, without
// delivering anything more to the callback.
void Endpoint::drainReplies() {
    using std::chrono::steady_clock;
    if (!bus) return;
    for (const std::string& peer : peersSinceSync) {
        if (sd_bus_call_method_async(bus.get(), nullptr, peer.c_str(), "/",
                                     "org.freedesktop.DBus.Peer", "Ping", &Endpoint::onPingReply,
                                     this, "") >= 0) {
            ++outstandingReplies;
        }
    }
    peersSinceSync.clear();
    const auto limit = steady_clock::now() + kCloseDrainLimit;
    for (;;) {
        const auto now = steady_clock::now();
        const bool waiting = outstandingReplies > 0 || now < lastBroadcast + kBroadcastGrace;
        if (!waiting || now >= limit || !bus) return;
        const int r = sd_bus_process(bus.get(), nullptr);
        if (r < 0) return;
        if (r == 0) waitForWork(10);
    }
}

// Runs on the endpoint's thread with the lock held, or on a failed start.
void Endpoint::finish() {
    if (checks)
        checks->abandonWaiting(
            [this](InboundMessage& inbound) { answerIfClosing(inbound.message.get()); });
    checks.reset();
    refusals.writeAll();
    objectSlot.reset();
    broadcastSlot.reset();
    ownerSlot.reset();
    if (bus && sd_bus_is_open(bus.get()) > 0) {
        if (!ownRouterName.empty()) sd_bus_release_name(bus.get(), ownRouterName.c_str());
        sd_bus_release_name(bus.get(), ownBusName.c_str());
    }
    const bool wasConnected = bus != nullptr && !ownUniqueName.empty();
    bus.reset();
    if (wasConnected) log(Info, kCategory, u"Disconnected %hs", ownBusName.c_str());
}

// Waits, without the lock, for the connection, a wake-up, or the end of an
// interval of refusal records, whose summary is due then.
void Endpoint::waitForWork(int maxWaitMs) {
    const int events = sd_bus_get_events(bus.get());
    uint64_t deadline = UINT64_MAX;
    sd_bus_get_timeout(bus.get(), &deadline);
    if (const auto summaryDue = refusals.nextEnd()) {
        const auto wait =
            std::chrono::ceil<std::chrono::microseconds>(*summaryDue - RefusalLog::Clock::now());
        const uint64_t due =
            monotonicUsec() + static_cast<uint64_t>(std::max<int64_t>(wait.count(), 0));
        deadline = std::min(deadline, due);
    }
    pollfd fds[2] = {{sd_bus_get_fd(bus.get()), static_cast<short>(events < 0 ? POLLIN : events),
                      0},
                     {wakeFd.get(), POLLIN, 0}};
    int timeoutMs = pollTimeoutMs(deadline);
    if (maxWaitMs >= 0 && (timeoutMs < 0 || timeoutMs > maxWaitMs)) timeoutMs = maxWaitMs;
    busThreadPolls = true;
    pollsForOutput = (fds[0].events & POLLOUT) != 0;
    int ready = 0;
    {
        const trellis::ScopedUnlock<ConnectionLock> released(connection);
        ready = poll(fds, 2, timeoutMs);
    }
    busThreadPolls = false;
    if (ready > 0 && (fds[1].revents & POLLIN) != 0) {
        uint64_t count = 0;  // an eventfd hands its whole count to one read
        (void)!read(wakeFd.get(), &count, sizeof count);
        wakePending = false;
    }
}

// After work on another thread: the endpoint's thread, waiting in poll(),
// must come when the work left output unflushed or read messages into the
// connection's queue that only it dispatches.
void Endpoint::wakeIfNeeded() {
    if (!busThreadPolls || wakePending) return;
    uint64_t unread = 0;
    uint64_t unflushed = 0;
    sd_bus_get_n_queued_read(bus.get(), &unread);
    sd_bus_get_n_queued_write(bus.get(), &unflushed);
    if (unread == 0 && (unflushed == 0 || pollsForOutput)) return;
    wakePending = true;
    wake();
}

void Endpoint::wake() {
    const uint64_t one = 1;
    if (wakeFd.valid()) (void)!write(wakeFd.get(), &one, sizeof one);
}

template <typename Work>
int32_t Endpoint::withConnection(const Work& work, int32_t whenGone) {
    // The callback runs on the endpoint's thread, which holds the lock.
    if (onBusThread()) {
        connection.assertHeld();
        return bus ? work(bus.get()) : whenGone;
    }
    const ConnectionGuard held(connection);
    if (!bus || stopping.load()) return whenGone;
    const int32_t result = work(bus.get());
    wakeIfNeeded();
    return result;
}

int32_t Endpoint::runOnBus(const BusWork& work, int32_t whenGone) {
    return withConnection(work, whenGone);
}

int32_t Endpoint::send(const KestrelMessage& message) {
    return withConnection(
        [this, &message](sd_bus* b) REQUIRES(connection) {
            const int32_t result = sendOnBus(b, message);
            giveBackLargeTexts();
            return result;
        },
        kNotConnected);
}

// A name carrying the forward marker goes to the service with the original
// name after the marker and the original sender; an empty peer is everyone.
// The texts are converted into the endpoint's kept buffers and borrowed from
// there, so a send allocates nothing of its own once they have grown.
int32_t Endpoint::sendOnBus(sd_bus* b, const KestrelMessage& message) {
    if (message.messageName == nullptr) return kInvalidMessage;
    const std::u16string_view name16(message.messageName);
    WireTexts wire;
    if (message.payload != nullptr) wire.payload = assignUtf8(outPayload, message.payload);
    wire.senderAppID = ownAppID.c_str();

    const auto marker = name16.find(kForwardMarker);
    if (marker != std::u16string_view::npos) {
        wire.name = assignUtf8(outName, name16.data() + marker +
                                            std::char_traits<char16_t>::length(kForwardMarker));
        outOriginAppID.assign(orEmpty(message.peerAppID));
        outOriginAppVersion.assign(orEmpty(message.peerAppVersion));
        if (!trellis::isWellFormed(outOriginAppID) || !trellis::isWellFormed(outOriginAppVersion)) {
            return kInvalidMessage;
        }
        wire.originAppID = outOriginAppID.c_str();
        wire.originAppVersion = outOriginAppVersion.c_str();
        return sendTo(b, serviceAppID, kForwardMember, wire);
    }

    wire.name = assignUtf8(outName, message.messageName);
    wire.senderAppVersion = ownVersion.c_str();
    wire.skipServiceForward = message.skipServiceForward != 0;
    const std::string_view peer = orEmpty(message.peerAppID);
    if (!peer.empty()) return sendTo(b, peer, kDeliverMember, wire);

    sd_bus_message* raw = nullptr;
    if (sd_bus_message_new_signal(b, &raw, kObjectPath, kInterface, kBroadcastMember) < 0)
        return kBusFailure;
    MessagePtr signal(raw);
    if (appendDeliver(signal.get(), wire) < 0) return kInvalidMessage;
    if (sd_bus_send(b, signal.get(), nullptr) < 0) return kBusFailure;
    lastBroadcast = std::chrono::steady_clock::now();
    return kSent;
}

// Addressed to the owner's unique name, so the message reaches the
// connection that was checked, or nobody.
int32_t Endpoint::sendTo(sd_bus* b, std::string_view appID, const char* member,
                         const WireTexts& wire) {
    const std::string* name = busNameOf(appID);
    if (name == nullptr) return kInvalidAppID;
    auto owner = receiverOf(b, *name);
    if (!owner && startByActivation(b, *name)) owner = receiverOf(b, *name);
    if (!owner) return kNoPeer;
    sd_bus_message* raw = nullptr;
    if (sd_bus_message_new_method_call(b, &raw, owner->c_str(), kObjectPath, kInterface, member) <
        0) {
        return kBusFailure;
    }
    MessagePtr call(raw);
    const bool forward = std::strcmp(member, kForwardMember) == 0;
    const int appended =
        forward ? appendForward(call.get(), wire) : appendDeliver(call.get(), wire);
    if (appended < 0) return kInvalidMessage;
    sd_bus_message_set_expect_reply(call.get(), 0);
    if (sd_bus_send(b, call.get(), nullptr) < 0) return kBusFailure;
    if (peersSinceSync.size() < kMaxPeersToSync && peersSinceSync.count(*owner) == 0)
        peersSinceSync.insert(*owner);
    return kSent;
}

void Endpoint::giveBackLargeTexts() {
    for (std::string* kept : {&outName, &outPayload, &outOriginAppID, &outOriginAppVersion}) {
        if (kept->capacity() > kMaxKeptTextBytes) std::string().swap(*kept);
    }
}

// The bus name of an application id, remembered: it is the same for every
// message to that participant. Null when the id cannot be a bus name.
const std::string* Endpoint::busNameOf(std::string_view appID) {
    const auto known = busNameByAppID.find(appID);
    if (known != busNameByAppID.end()) return known->second ? &*known->second : nullptr;
    if (busNameByAppID.size() >= kMaxRememberedBusNames) busNameByAppID.clear();
    const std::string id(appID);
    const auto inserted = busNameByAppID.emplace(id, busNameForApp(id)).first;
    return inserted->second ? &*inserted->second : nullptr;
}

// The connection that owns `busName`, when it runs as this user: a message
// for a participant never goes to another user's connection.
std::optional<std::string> Endpoint::receiverOf(sd_bus*, const std::string& busName) {
    const auto owner = checks->ownerOf(busName);
    if (!owner) {
        log(Debug, kCategory, u"No participant owns %hs", busName.c_str());
        return std::nullopt;
    }
    const auto user = checks->userOf(*owner);
    if (user && *user == ownUser) return owner;
    if (user) {
        log(Warn, kCategory, u"Not sending to %hs: its owner %hs runs as user %u, not as this user",
            busName.c_str(), owner->c_str(), static_cast<unsigned>(*user));
    } else {
        log(Warn, kCategory, u"Not sending to %hs: the user of its owner %hs is unknown",
            busName.c_str(), owner->c_str());
    }
    return std::nullopt;
}

// A participant nobody runs may be one that the bus starts on demand (a
// D-Bus service file names its bus name, as the package's does for the
// service): the bus starts it, and the message goes to the new owner, once
// the same checks passed. The owner the cache held ("nobody") is replaced
// at once; the bus driver's NameOwnerChanged follows.
bool Endpoint::startByActivation(sd_bus* b, const std::string& busName) {
    std::string error;
    if (!startService(b, busName, &error)) {
        if (error.rfind("org.freedesktop.DBus.Error.ServiceUnknown", 0) != 0)
            log(Warn, kCategory, u"Could not start %hs: %hs", busName.c_str(), error.c_str());
        return false;
    }
    const auto owner = nameOwner(b, busName);
    if (!owner) return false;
    log(Info, kCategory, u"Started %hs (%hs) on demand", busName.c_str(), owner->c_str());
    checks->ownerChanged(busName, "", *owner);
    return true;
}

int Endpoint::onPingReply(sd_bus_message*, void* userdata, sd_bus_error*) {
    auto* self = static_cast<Endpoint*>(userdata);
    self->connection.assertHeld();
    --self->outstandingReplies;
    return 1;
}

}  // namespace kestrel
