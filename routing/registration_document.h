// The msgTypes document of a registration, read the same way for host
// applets and for external applications: one entry per msgType element with
// content, in document order. Used by the registration handlers of both
// sides; stateless.
#pragma once

#include <string>
#include <vector>

namespace trellis {

struct RegisteredType {
    std::u16string messageType;  // the markup of the msgType element's first child
    bool mainThread = false;     // sendMessageViaMainThread is exactly "true"
};

enum class RegistrationDocument {
    NotLoaded,   // not well-formed
    NoMsgTypes,  // loaded, without a msgTypes root
    Read,        // `types` holds its entries (maybe none)
};

RegistrationDocument readRegistrationDocument(const std::u16string& document,
                                              std::vector<RegisteredType>& types);

}  // namespace trellis
