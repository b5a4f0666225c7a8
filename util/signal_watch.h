// SignalWatch: SIGINT, SIGTERM and SIGHUP blocked and read through a
// signalfd, so that a command-line program (trellis-host, the kestrel tool)
// ends cleanly from its own loop. Build it before any thread starts, so that every thread
// inherits the blocked mask and the signals reach the descriptor.
#pragma once

#include <signal.h>

namespace trellis {

class SignalWatch {
public:
    SignalWatch();
    ~SignalWatch();
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

    // Readable once a signal is pending; -1 when the signalfd failed.
    int descriptor() const { return fd; }

private:
    sigset_t set{};
    int fd = -1;
};

}  // namespace trellis
