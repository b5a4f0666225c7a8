// The results of sendMessage (and of the other calls that reach a peer).
#pragma once

#include <cstdint>

namespace kestrel {

enum SendResult : int32_t {
    kSent = 0,            // handed to the bus for a peer that owns the name
    kInvalidMessage = 1,  // null record or name, or a text the bus cannot carry
    kNoPeer = 2,          // nobody owns the addressed application id
    kNotConnected = 3,    // initializeKestrel has not succeeded, or closeKestrel ran
    kBusFailure = 4,      // the bus refused or the connection broke
    kInvalidAppID = 5     // the application id cannot be a bus name
};

}  // namespace kestrel
