// This process's one participant (the Endpoint that initializeKestrel starts
// and closeKestrel stops), and running work on a bus connection whether or
// not a participant is running. Process-wide; every function is thread-safe.
#pragma once

#include <cstdint>
#include <memory>

#include "kestrel/endpoint.h"
#include "trellis/kestrel_wrapper.h"

namespace kestrel {

// Stops a running participant, then starts one for `applicationID`. 0 on
// success, 1 on failure (logged).
int32_t startParticipant(const char* applicationID, KestrelCallback callback);

// Stops the participant, if any; no callback runs once it returns.
void stopParticipant();

// The running participant, or null.
std::shared_ptr<Endpoint> currentParticipant();

// Runs `work` on the participant's connection, or, without one, on a
// connection opened for this call; `whenNoBus` when neither can be had.
int32_t withBus(const Endpoint::BusWork& work, int32_t whenNoBus);

}  // namespace kestrel
