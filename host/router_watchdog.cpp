// The watchdog's Ping to the host's own bus name and its keep-alive.
#include "host/router_watchdog.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "host/host_services.h"
#include "host/service_manager.h"
#include "kestrel/bus_names.h"

namespace trellis {
namespace {

using std::chrono::duration_cast;
using std::chrono::microseconds;
using std::chrono::milliseconds;

// Feeds the service manager's watchdog, on a bus connection only after a Ping to the host's own
// name was answered. The caller's loop polls pollEntry() for at most waitMs(), then calls run().
// There sd_bus_process dispatches onAnswer, which only sets flags and releases the slot; run()
// then sends the keep-alive and, with no Ping in flight, calls ask() once nextQuestion has passed.
uint64_t monotonicNowUsec() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000u +
           static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

}  // namespace

RouterWatchdog::RouterWatchdog(microseconds keepAliveWithin, const std::string& appID)
    : interval(keepAliveWithin),
      busName(kestrel::busNameForApp(appID).value_or("")),
      nextQuestion(Clock::now()) {
    sd_bus* raw = nullptr;
    const int opened = sd_bus_open_user(&raw);
    if (opened >= 0) bus.reset(raw);
    if (!bus || busName.empty()) {
        printError(
            std::string("watchdog: cannot ask the router on the bus (") +
            (busName.empty() ? "no bus name for the application id" : std::strerror(-opened)) +
            "); only the host's own loop keeps the watchdog");
        // Also drops a connection that opened when there is no name to ask, so a non-null bus
        // implies a usable busName in ask().
        bus.reset();
    }
}

pollfd RouterWatchdog::pollEntry() const {
    if (!bus) return {-1, 0, 0};
    const int events = sd_bus_get_events(bus.get());
    return {sd_bus_get_fd(bus.get()), static_cast<short>(events < 0 ? POLLIN : events), 0};
}

int RouterWatchdog::waitMs() const {
    // The cast truncates and the return adds 1: 0.4 ms left gives 1, while 5 ms overdue gives -4,
    // clamped to 0 because poll() takes a negative time-out as endless.
    auto left = duration_cast<milliseconds>(nextQuestion - Clock::now());
    // With a Ping in flight run() does not ask again, so waiting by a nextQuestion already past
    // would make the loop spin.
    if (bus && question) {
        // The connection's own time-out (the Ping's), on CLOCK_MONOTONIC.
        uint64_t until = UINT64_MAX;
        if (sd_bus_get_timeout(bus.get(), &until) >= 0 && until != UINT64_MAX) {
            const uint64_t now = monotonicNowUsec();
            // Both values are unsigned, so a deadline already past must become 0 here instead of
            // wrapping round.
            left = duration_cast<milliseconds>(microseconds(until > now ? until - now : 0));
        } else {
            left = duration_cast<milliseconds>(interval);
        }
    }
    // Rounded up, so that the loop wakes after the moment, not just before.
    return static_cast<int>(std::max<milliseconds::rep>(left.count() + 1, 0));
}

void RouterWatchdog::run() {
    const auto now = Clock::now();
    if (!bus) {
        if (now >= nextQuestion) {
            notifyServiceManager("WATCHDOG=1");
            nextQuestion = now + interval / 2;
        }
        return;
    }
    // Each call handles one step; 0 means nothing is left and a negative result is an error, and
    // both end the loop.
    while (sd_bus_process(bus.get(), nullptr) > 0) {
    }
    if (answered) {
        answered = false;
        notifyServiceManager("WATCHDOG=1");
    }
    if (!question && now >= nextQuestion) ask(now);
}

void RouterWatchdog::ask(Clock::time_point now) {
    // Moved on before anything can fail, so a failed send is tried again half an interval later
    // and not on every run().
    nextQuestion = now + interval / 2;
    sd_bus_message* raw = nullptr;
    if (sd_bus_message_new_method_call(bus.get(), &raw, busName.c_str(), "/",
                                       "org.freedesktop.DBus.Peer", "Ping") < 0) {
        return;
    }
    sd_bus_message* call = raw;
    // Not started by activation: the host asks its own name, which it owns.
    sd_bus_message_set_auto_start(call, 0);
    sd_bus_slot* slot = nullptr;
    // The interval is also the Ping's time-out, after which sd-bus calls onAnswer with an error
    // message. Releasing the slot cancels the callback, so it cannot outlive this object.
    const int sent = sd_bus_call_async(bus.get(), &slot, call, &RouterWatchdog::onAnswer, this,
                                       static_cast<uint64_t>(interval.count()));
    sd_bus_message_unref(call);
    if (sent >= 0) question.reset(slot);
}

int RouterWatchdog::onAnswer(sd_bus_message* answer, void* userdata, sd_bus_error*) {
    auto* self = static_cast<RouterWatchdog*>(userdata);
    const sd_bus_error* error = sd_bus_message_get_error(answer);
    if (error == nullptr) {
        self->answered = true;
        self->failing = false;
    } else if (!self->failing) {
        // Set on the first failure and cleared by the next good answer, so an outage is reported
        // once.
        self->failing = true;
        printError(std::string("watchdog: the router did not answer on the bus (") +
                   (error->message != nullptr ? error->message : error->name) +
                   "); no keep-alive until it does");
    }
    // Done for errors too, as run() asks again only when question is empty.
    self->question.reset();
    return 1;
}

}  // namespace trellis
