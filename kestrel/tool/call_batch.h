// CallBatch: method calls sent all at once on one connection and waited for
// together under one overall time-out, so that peers that never answer cost
// that time-out once, not once each. Used by `kestrel who`, `routes` and
// `explain`. One owner, one thread (the connection's).
#pragma once

#include <systemd/sd-bus.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kestrel/bus_handles.h"

namespace kestrel {

class CallBatch {
public:
    // Every call of the batch must be answered within `timeoutUsec` of the
    // batch's construction.
    CallBatch(sd_bus* bus, uint64_t timeoutUsec);
    ~CallBatch();
    CallBatch(const CallBatch&) = delete;
    CallBatch& operator=(const CallBatch&) = delete;

    // Sends `member` of `interface` at `path` of `destination`, with one
    // text argument when `argument` is not null; its index for reply().
    std::size_t call(const std::string& destination, const char* path, const char* interface,
                     const char* member, const char* argument = nullptr);

    // Processes the connection until every call is answered or the batch's
    // time is up.
    void wait();

    // The reply of call `index` (an error reply included); null when none
    // came or the call could not be sent.
    sd_bus_message* reply(std::size_t index) const;

    // The error's name ("org.freedesktop.DBus.Error.AccessDenied") when call
    // `index` failed; "org.freedesktop.DBus.Error.NoReply" when no reply came.
    std::string errorName(std::size_t index) const;
    std::string errorMessage(std::size_t index) const;

private:
    struct Pending;
    static int onReply(sd_bus_message* reply, void* userdata, sd_bus_error* error);

    sd_bus* bus;
    uint64_t timeoutUsec;
    uint64_t deadlineUsec;  // CLOCK_MONOTONIC
    std::vector<std::unique_ptr<Pending>> calls;
    std::size_t outstanding = 0;
};

}  // namespace kestrel
