// Endpoint: this process's participant on the bus. It owns the connection and
// the one thread that uses it: the thread claims nothing itself, it dispatches
// incoming messages (checking who sent them) to the registered callback and
// runs the work other threads post to it (sends, queries). Work posted from
// the callback, on that same thread, runs at once, so a callback may send.
// Created by initializeKestrel, stopped by closeKestrel.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "kestrel/bus_handles.h"
#include "kestrel/settings.h"
#include "kestrel/wire_message.h"
#include "trellis/kestrel_wrapper.h"
#include "util/unique_fd.h"

namespace kestrel {

class Endpoint : public std::enable_shared_from_this<Endpoint> {
public:
    using BusWork = std::function<int32_t(sd_bus*)>;

    // Connects to the session bus, claims the name of `applicationID` and
    // starts the thread. Null (and a log line) when any step fails.
    static std::shared_ptr<Endpoint> start(const std::string& applicationID, const Settings& settings,
                                           KestrelCallback callback);

    ~Endpoint();
    Endpoint(const Endpoint&) = delete;
    Endpoint& operator=(const Endpoint&) = delete;

    // Stops dispatching and joins the thread, which releases the name and
    // closes the connection; no callback runs once it returns. Called from
    // the callback itself it cannot join: the thread ends after the callback.
    void stop();

    // Sends one record (SendResult). Any thread.
    int32_t send(const KestrelMessage& message);

    // Runs `work` with the connection on the endpoint's thread and returns
    // its result; `whenGone` when the thread has ended. Any thread.
    int32_t runOnBus(const BusWork& work, int32_t whenGone);

    const std::string& applicationID() const { return ownAppID; }

private:
    struct Task {
        BusWork work;
        std::promise<int32_t> result;
    };

    Endpoint() = default;

    bool connect(const std::string& applicationID, const Settings& settings, KestrelCallback callback);
    void run();
    void runPendingTasks();
    void waitForWork(int maxWaitMs = -1);
    void drainReplies();
    static int onPingReply(sd_bus_message* reply, void* userdata, sd_bus_error* error);
    void wake();
    void finish();

    static int onBusMessage(sd_bus_message* message, void* userdata, sd_bus_error* error);
    int handleMethodCall(sd_bus_message* message);
    int handleBroadcast(sd_bus_message* message);
    void acceptDeliver(sd_bus_message* message, const char* sender);
    void acceptForward(sd_bus_message* message, const char* sender);
    void acceptActivate(sd_bus_message* message, const char* sender);
    bool admit(sd_bus_message* message, const char* member, const char* sender, const std::string* claimedAppID);
    bool senderOwns(const char* member, const char* sender, const std::string& claimedAppID);
    std::optional<std::string> ownerOf(sd_bus* bus, const std::string& busName);
    static int onNameOwnerChanged(sd_bus_message* message, void* userdata, sd_bus_error* error);
    bool senderIsSameUser(const char* member, const char* sender);
    void refuse(sd_bus_message* message, const char* member, const char* sender, const char16_t* why);
    void acknowledge(sd_bus_message* message);
    void deliver(const DeliveredMessage& message);

    int32_t sendOnBus(sd_bus* bus, const KestrelMessage& message);
    int32_t sendTo(sd_bus* bus, const std::string& appID, const char* member, const WireMessage& wire);

    // Set by start() before the thread runs; read-only afterwards.
    std::string ownAppID;
    std::string ownVersion;
    std::string ownBusName;
    std::string ownUniqueName;
    std::string serviceAppID;
    KestrelCallback callback = nullptr;
    trellis::UniqueFd wakeFd;
    std::thread thread;
    std::atomic<std::thread::id> busThreadId{};

    // Used only on the endpoint's thread once it runs.
    BusPtr bus;
    SlotPtr filterSlot;
    SlotPtr broadcastSlot;
    SlotPtr ownerSlot;
    // Owners of participants' names ("" for none), kept current by the bus's
    // NameOwnerChanged signals, which arrive in order with the messages, so a
    // sender is judged by who owned its name when it sent.
    std::unordered_map<std::string, std::string> ownerByName;
    std::unordered_map<std::string, uid_t> userByUniqueName;
    std::unordered_set<std::string> peersSinceSync;  // unique names sent to
    int outstandingReplies = 0;                      // Pings of the closing drain still to come
    std::chrono::steady_clock::time_point lastBroadcast{};

    std::atomic<bool> stopping{false};

    std::mutex taskMutex;  // guards tasks and acceptingTasks
    std::deque<std::shared_ptr<Task>> tasks;
    bool acceptingTasks = true;
};

}  // namespace kestrel
