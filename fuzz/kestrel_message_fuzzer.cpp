// Fuzz target of onKestrelMessage through the real library: each input is one
// session, at a service instance or at another one, in which the messaging-
// library double delivers up to twelve messages (name, payload, sender id and
// version, flag; now and then a null record) with host applets registering
// and unregistering in between, and calls back once more after finalize.
// Nothing may crash, leak or reach an applet after finalize, and the session
// checks of fuzz/fuzzed_session hold.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzzed_session.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    trellis::fuzz::loadedTrellis();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using trellis::fuzz::pickWide;
    FuzzedDataProvider input(data, size);
    trellis::fuzz::FuzzedSession session(input);
    const int events = input.ConsumeIntegralInRange<int>(1, 12);
    for (int i = 0; i < events && input.remaining_bytes() > 0; ++i) {
        if (input.ConsumeIntegralInRange<int>(0, 3) != 0) {
            session.deliverFuzzedMessage(input);
            continue;
        }
        const std::u16string registration =
            pickWide(input, {u"VTSC.Trellis.registerMsg", u"VTSC.Trellis.unRegisterMsg"});
        session.sendCommand(registration,
                            pickWide(input, trellis::fuzz::registrationDocuments(), 128),
                            pickWide(input, {u"VTSC.Applet", u"VTSC.Other"}));
    }
    return 0;
}
