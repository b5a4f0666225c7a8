// A batch of method calls in flight on one connection.
#include "kestrel/tool/call_batch.h"

#include <time.h>

#include <cstring>

namespace kestrel {
namespace {

constexpr const char* kNoReply = "org.freedesktop.DBus.Error.NoReply";

// The monotonic clock does not jump when the wall clock is set, so a deadline taken from it stays
// valid. Nanoseconds are cut to whole microseconds: 2 s and 1,999 ns give 2,000,001.
uint64_t monotonicUsec() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1'000'000u +
           static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

}  // namespace

// State of one call, allocated on its own so that its address, handed to sd-bus as userdata, stays
// the same when the vector of calls grows. The initial error texts are what a caller reads if no
// reply comes.
struct CallBatch::Pending {
    CallBatch* batch = nullptr;
    SlotPtr slot;
    MessagePtr reply;
    std::string errorName = kNoReply;
    std::string errorMessage = "no reply";
    bool answered = false;
};

// The deadline is fixed here, so time spent between construction and wait() counts against it.
CallBatch::CallBatch(sd_bus* b, uint64_t timeout)
    : bus(b), timeoutUsec(timeout), deadlineUsec(monotonicUsec() + timeout) {}

// Releasing a call's slot cancels it: a late reply finds no callback.
CallBatch::~CallBatch() { calls.clear(); }

std::size_t CallBatch::call(const std::string& destination, const char* path, const char* interface,
                            const char* member, const char* argument) {
    auto pending = std::make_unique<Pending>();
    pending->batch = this;
    sd_bus_message* raw = nullptr;
    int r = sd_bus_message_new_method_call(bus, &raw, destination.c_str(), path, interface, member);
    const MessagePtr message(raw);
    // Each step runs only if the one before succeeded, so r carries the first failure down to the
    // branch that records it.
    if (r >= 0 && argument != nullptr) r = sd_bus_message_append(message.get(), "s", argument);
    sd_bus_slot* slot = nullptr;
    if (r >= 0) {
        r = sd_bus_call_async(bus, &slot, message.get(), &CallBatch::onReply, pending.get(),
                              timeoutUsec);
    }
    if (r >= 0) {
        pending->slot.reset(slot);
        // Only calls that were really sent are counted, because wait() loops until this number is
        // back at 0.
        ++outstanding;
    } else {
        // A call that could not be sent still takes its place in the list, so the returned index
        // is valid and errorMessage() gives the reason. sd-bus returns negative errno values,
        // hence the sign change.
        pending->answered = true;
        pending->errorName = "org.freedesktop.DBus.Error.Failed";
        pending->errorMessage = std::strerror(-r);
    }
    calls.push_back(std::move(pending));
    return calls.size() - 1;
}

int CallBatch::onReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto* pending = static_cast<Pending*>(userdata);
    if (pending->answered) return 0;
    pending->answered = true;
    --pending->batch->outstanding;
    // The callback does not own the message, so a reference is taken to keep it readable through
    // reply() until the batch is destroyed.
    pending->reply.reset(sd_bus_message_ref(reply));
    const sd_bus_error* error = sd_bus_message_get_error(reply);
    if (error != nullptr) {
        pending->errorName = error->name != nullptr ? error->name : "";
        pending->errorMessage = error->message != nullptr ? error->message : "";
    } else {
        // A normal reply replaces the initial NoReply texts with empty ones.
        pending->errorName.clear();
        pending->errorMessage.clear();
    }
    return 0;
}

void CallBatch::wait() {
    const uint64_t deadline = deadlineUsec;
    while (outstanding > 0) {
        const int r = sd_bus_process(bus, nullptr);
        if (r < 0) return;
        // A positive result means something was processed and more may be queued, so the queue is
        // drained before sleeping. Sleeping first could leave a reply that was already read lying
        // until the deadline.
        if (r > 0) continue;
        const uint64_t now = monotonicUsec();
        if (now >= deadline) return;
        // The wait is limited to the time left, and the loop then processes whatever woke it. On
        // each early return the unanswered calls keep their NoReply texts.
        if (sd_bus_wait(bus, deadline - now) < 0) return;
    }
}

sd_bus_message* CallBatch::reply(std::size_t index) const {
    return index < calls.size() ? calls[index]->reply.get() : nullptr;
}

std::string CallBatch::errorName(std::size_t index) const {
    // An index outside the batch reads like a call that had no reply, so callers need no range
    // check.
    return index < calls.size() ? calls[index]->errorName : kNoReply;
}

std::string CallBatch::errorMessage(std::size_t index) const {
    return index < calls.size() ? calls[index]->errorMessage : "no reply";
}

}  // namespace kestrel
