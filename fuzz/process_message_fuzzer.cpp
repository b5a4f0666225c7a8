// Fuzz target of processMessage through the real library: each input is one
// session (a fuzzed start-up document, fuzzed answers of the messaging-library
// double and of the host) in which the host sends up to eight commands whose
// texts, null pointers, block version and flags come from the fuzzer. Every
// answer must be the one the block and the library's answers call for, and the
// session checks of fuzz/fuzzed_session hold.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzzed_session.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    trellis::fuzz::loadedTrellis();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    trellis::fuzz::FuzzedSession session(input);
    const int commands = input.ConsumeIntegralInRange<int>(1, 8);
    for (int i = 0; i < commands && input.remaining_bytes() > 0; ++i) {
        session.processFuzzedCommand(input);
    }
    return 0;
}
