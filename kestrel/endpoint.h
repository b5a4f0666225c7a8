// Endpoint: this process's participant on the bus. It owns the connection,
// guarded by one ConnectionLock, and the thread that dispatches incoming
// messages: it serves the object /com/veltrix/Kestrel through an sd-bus
// object vtable, checks who sent each message (inbound_checks.h) and hands it
// to the registered callback. Other threads send and ask on the connection
// themselves, under the lock; from inside the callback, which runs on the
// endpoint's thread with the lock held, they run at once, so a callback may
// send. Created by initializeKestrel, stopped by closeKestrel.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "kestrel/bus_handles.h"
#include "kestrel/connection_lock.h"
#include "kestrel/inbound_checks.h"
#include "kestrel/refusal_log.h"
#include "kestrel/settings.h"
#include "kestrel/wire_message.h"
#include "trellis/kestrel_wrapper.h"
#include "util/thread_annotations.h"
#include "util/unique_fd.h"

namespace kestrel {

class Endpoint : public std::enable_shared_from_this<Endpoint> {
public:
    using BusWork = std::function<int32_t(sd_bus*)>;

    // Connects to the session bus, claims the name of `applicationID` (and
    // its router name when `callback` lives in a Trellis applet) and starts
    // the thread. Null (and a log line) when any step fails.
    static std::shared_ptr<Endpoint> start(const std::string& applicationID,
                                           const Settings& settings, KestrelCallback callback);

    ~Endpoint();
    Endpoint(const Endpoint&) = delete;
    Endpoint& operator=(const Endpoint&) = delete;

    // Stops dispatching and joins the thread, which releases the names and
    // closes the connection; no callback runs once it returns. Called from
    // the callback itself it cannot join: the thread ends after the callback.
    void stop();

    // Sends one record (SendResult) on the calling thread. Any thread.
    int32_t send(const KestrelMessage& message);

    // Runs `work` with the connection, under its lock, on the calling thread
    // and returns its result; `whenGone` once the endpoint is stopping or has
    // ended. Any thread.
    int32_t runOnBus(const BusWork& work, int32_t whenGone);

    const std::string& applicationID() const { return ownAppID; }

private:
    Endpoint() = default;

    bool connect(const std::string& applicationID, const Settings& settings,
                 KestrelCallback callback);
    bool claimName(const std::string& name) REQUIRES(connection);
    bool serveObject() REQUIRES(connection);
    void run();
    void waitForWork(int maxWaitMs = -1) REQUIRES(connection);
    void wakeIfNeeded() REQUIRES(connection);
    void drainReplies() REQUIRES(connection);
    static int onPingReply(sd_bus_message* reply, void* userdata, sd_bus_error* error);
    void wake();
    void finish() REQUIRES(connection);
    bool onBusThread() const { return std::this_thread::get_id() == busThreadId.load(); }

    template <typename Work>
    int32_t withConnection(const Work& work, int32_t whenGone);

    // Inbound (endpoint_inbound.cpp), on the endpoint's thread.
    static const sd_bus_vtable kVtable[];
    static int onDeliver(sd_bus_message* message, void* userdata, sd_bus_error* error);
    static int onForward(sd_bus_message* message, void* userdata, sd_bus_error* error);
    static int onActivate(sd_bus_message* message, void* userdata, sd_bus_error* error);
    static int onBroadcast(sd_bus_message* message, void* userdata, sd_bus_error* error);
    static int onRoutes(sd_bus_message* message, void* userdata, sd_bus_error* error);
    static int onNameOwnerChanged(sd_bus_message* message, void* userdata, sd_bus_error* error);
    static int getApplicationID(sd_bus*, const char*, const char*, const char*,
                                sd_bus_message* reply, void* userdata, sd_bus_error*);
    static int getApplicationVersion(sd_bus*, const char*, const char*, const char*,
                                     sd_bus_message* reply, void* userdata, sd_bus_error*);
    static int getIsService(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                            void* userdata, sd_bus_error*);
    static int getIsRouter(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                           void* userdata, sd_bus_error*);
    bool answerIfClosing(sd_bus_message* message);
    bool mayLogRefusal(const std::string& sender, Refusal reason) REQUIRES(connection);
    void admitOrRefuse(InboundMessage inbound);
    void answerRoutes(const InboundMessage& inbound);
    void deliver(const DeliveredMessage& message);

    // Outbound (endpoint.cpp), under the lock.
    int32_t sendOnBus(sd_bus* bus, const KestrelMessage& message) REQUIRES(connection);
    int32_t sendTo(sd_bus* bus, std::string_view appID, const char* member, const WireTexts& wire)
        REQUIRES(connection);
    const std::string* busNameOf(std::string_view appID) REQUIRES(connection);
    void giveBackLargeTexts() REQUIRES(connection);
    std::optional<std::string> receiverOf(sd_bus* bus, const std::string& busName)
        REQUIRES(connection);
    bool startByActivation(sd_bus* bus, const std::string& busName) REQUIRES(connection);

    // Set by start() before the thread runs; read-only afterwards.
    std::string ownAppID;
    std::string ownVersion;
    std::string ownBusName;
    std::string ownRouterName;  // empty unless this participant is a router
    std::string ownUniqueName;
    std::string serviceAppID;
    uid_t ownUser = 0;
    KestrelCallback callback = nullptr;
    trellis::UniqueFd wakeFd;
    std::thread thread;
    std::atomic<std::thread::id> busThreadId{};
    std::atomic<bool> stopping{false};

    // The connection and everything that uses it: the endpoint's thread
    // holds the lock except while it waits; other threads take it.
    ConnectionLock connection;
    BusPtr bus GUARDED_BY(connection);
    SlotPtr objectSlot GUARDED_BY(connection);
    SlotPtr broadcastSlot GUARDED_BY(connection);
    SlotPtr ownerSlot GUARDED_BY(connection);
    RefusalLog refusals GUARDED_BY(connection);
    std::optional<InboundChecks> checks GUARDED_BY(connection);
    std::unordered_set<std::string> peersSinceSync GUARDED_BY(connection);  // unique names sent to
    int outstandingReplies GUARDED_BY(connection) = 0;  // Pings of the closing drain still to come
    std::chrono::steady_clock::time_point lastBroadcast GUARDED_BY(connection){};
    // The sending side's kept texts: the UTF-8 name and payload of the
    // message being sent, a forward's origin, and the bus names of the ids
    // sent to (nullopt for an id that cannot be one).
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const {
            return std::hash<std::string_view>{}(text);
        }
    };
    std::string outName GUARDED_BY(connection);
    std::string outPayload GUARDED_BY(connection);
    std::string outOriginAppID GUARDED_BY(connection);
    std::string outOriginAppVersion GUARDED_BY(connection);
    std::unordered_map<std::string, std::optional<std::string>, TextHash, std::equal_to<>>
        busNameByAppID GUARDED_BY(connection);
    // What the endpoint's thread is waiting for in poll(): whether it waits
    // at all, whether for output too, and whether a wake-up is under way.
    bool busThreadPolls GUARDED_BY(connection) = false;
    bool pollsForOutput GUARDED_BY(connection) = false;
    bool wakePending GUARDED_BY(connection) = false;
};

}  // namespace kestrel
