// RouterWatchdog: the keep-alive of trellis-host under a unit with
// WatchdogSec=, so that a host whose routing is stuck is restarted and an
// idle one is not. Two threads route: the host's main thread (the commands
// it gives processMessage) and the messaging library's thread (the messages
// of external applications, which it hands to Trellis and Trellis to the
// host's send function). "WATCHDOG=1" goes out only when both are free:
// - the main thread sends it, from its loop (main.cpp runs the watchdog
//   between commands and while it waits), so a main thread stuck in a
//   command sends none;
// - every half interval the watchdog asks the host's own bus name
//   org.freedesktop.DBus.Peer.Ping on a connection of its own, and sends
//   "WATCHDOG=1" when the answer comes. The messaging library's thread
//   answers a Ping from the same loop in which it delivers to Trellis, so a
//   thread stuck in a delivery answers none, and the pings stop; one that
//   has nothing to do answers at once.
// Without its own connection (the bus refused it) the main thread's loop
// alone keeps it alive, and an error says so. One thread: the main one.
#pragma once

#include <poll.h>
#include <systemd/sd-bus.h>

#include <chrono>
#include <memory>
#include <string>

namespace trellis {

class RouterWatchdog {
public:
    // `interval`: the service manager's (WATCHDOG_USEC); `appID`: the id
    // whose bus name Trellis owns. Connects to the session bus.
    RouterWatchdog(std::chrono::microseconds interval, const std::string& appID);
    RouterWatchdog(const RouterWatchdog&) = delete;
    RouterWatchdog& operator=(const RouterWatchdog&) = delete;

    // What poll() watches for it: the connection's descriptor and events
    // (descriptor -1 without a connection).
    pollfd pollEntry() const;
    // How long the caller's loop may wait before calling run() again, in ms.
    int waitMs() const;
    // Reads the answers that arrived, sends "WATCHDOG=1" for one, asks
    // again when it is time. Never waits.
    void run();

private:
    using Clock = std::chrono::steady_clock;
    struct BusClose {
        void operator()(sd_bus* connection) const { sd_bus_flush_close_unref(connection); }
    };
    struct SlotUnref {
        void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
    };

    void ask(Clock::time_point now);
    static int onAnswer(sd_bus_message* answer, void* userdata, sd_bus_error* error);

    std::chrono::microseconds interval;
    std::string busName;
    std::unique_ptr<sd_bus, BusClose> bus;
    std::unique_ptr<sd_bus_slot, SlotUnref> question;  // the Ping in flight
    Clock::time_point nextQuestion;
    bool answered = false;  // a Ping was answered since the last keep-alive
    bool failing = false;   // the last Ping went unanswered (reported once)
};

}  // namespace trellis
