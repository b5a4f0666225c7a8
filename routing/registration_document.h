// The msgTypes document of a registration, read and applied the same way for
// host applets and for external applications: one entry per msgType element
// with content, in document order. Used by the registration handlers of both
// sides; stateless.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace trellis {

struct RegisteredType {
    std::u16string messageType;  // the markup of the msgType element's first child
    bool mainThread = false;     // sendMessageViaMainThread is exactly "true"
};

// Reads `document` whole, then hands each of its types to `apply` in
// document order. A document that does not load logs "Failed to parse xml
// data in (un)registration message" and gives 1; one without a msgTypes root
// logs `noMsgTypesMessage` and gives 0, applying nothing; otherwise 0. Logs
// at level 40 through hostLog, category "MessageRouter".
int32_t applyRegistrationDocument(const std::u16string& document, const char16_t* noMsgTypesMessage,
                                  const std::function<void(const RegisteredType&)>& apply);

}  // namespace trellis
