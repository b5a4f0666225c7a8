// What the fuzz targets that drive the whole library share: one copy of
// libTrellis.so and of the messaging-library double, loaded once per process
// through the test host; one session (initialize ... finalize) per input, so
// that every input starts from the same state and a crash replays alone;
// fuzzed host commands and messaging-library deliveries made mostly of the
// names and documents Trellis acts on; and the checks every session must
// pass whatever its input. One thread.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/test_host.h"

namespace trellis::fuzz {

// The loaded library; aborts when the test host cannot set it up.
test::TestHost& loadedTrellis();

// One of `choices`, or (when the fuzzer picks past them) a fuzzed text.
std::u16string pickWide(FuzzedDataProvider& data, const std::vector<std::u16string>& choices,
                        std::size_t maxUnits = 48);
// The same for UTF-8 texts, which may also be null (nullopt).
std::optional<std::string> pickUtf8(FuzzedDataProvider& data,
                                    const std::vector<std::string>& choices,
                                    std::size_t maxBytes = 32);

// Message types and documents that host applets and external applications
// register for and send, shared by the targets so that their inputs meet.
const std::vector<std::u16string>& routedTypes();
const std::vector<std::u16string>& registrationDocuments();

// What the double answered in a session, to check Trellis's answers by.
struct KestrelAnswers {
    int32_t sendResult = 0;
    uint8_t isAppInstalled = 0;
    uint8_t isAppRunning = 0;
    uint8_t launchApp = 0;
    int32_t appPathLen = 0;
    int32_t appPathMode = 0;
    std::u16string appPath;
    int32_t processId = 0;
};

class FuzzedSession {
public:
    // Resets the double and the host's records, gives both fuzzed answers
    // and initializes Trellis with a fuzzed start-up document (a service
    // instance when `service` says so, or when the fuzzer chooses).
    FuzzedSession(FuzzedDataProvider& data, std::optional<bool> service = std::nullopt);
    // Finalizes (if finish() has not) and runs the session checks.
    ~FuzzedSession();
    FuzzedSession(const FuzzedSession&) = delete;
    FuzzedSession& operator=(const FuzzedSession&) = delete;

    test::TestHost& host() { return trellis; }
    const test::KestrelControl& kestrel() { return trellis.kestrel(); }
    bool initialized() const { return initializeResult == 0; }
    bool isShuttingDown() const { return shuttingDown; }

    // processMessage with a fuzzed block (any text may be null, any
    // version, any flags); checks the answer against the block.
    void processFuzzedCommand(FuzzedDataProvider& data);
    // processMessage with a well-formed block of these texts; the answer.
    std::u16string sendCommand(const std::u16string& message, const std::u16string& xmlData,
                               const std::u16string& sourceID = u"VTSC.Applet",
                               const std::u16string& targetID = u"");

    // A fuzzed delivery from the messaging library: name, payload, sender
    // and flag, or now and then a null record.
    void deliverFuzzedMessage(FuzzedDataProvider& data);

    // Finalizes; then the double calls back as a misbehaving library would,
    // which must reach no applet (result 1).
    void finish();

private:
    void checkSession();
    void checkAnswer(const CommandArgs& block, const test::HostAnswer& answer, bool launched);

    test::TestHost& trellis;
    KestrelAnswers answers;
    int32_t initializeResult = -1;
    bool shuttingDown = false;
    bool finished = false;
};

// What Trellis sent to the host and logged through it in the current
// session, oldest first (log records as formatted texts).
const std::vector<test::HostCommand>& sentToHost();
const std::vector<std::u16string>& loggedTexts();

}  // namespace trellis::fuzz
