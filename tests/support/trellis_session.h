// TrellisSession: a gtest fixture holding a TestHost whose Trellis has been
// initialised with a start-up document, plus short forms of what the
// routing, entry and ipc tests do with it: send a command as the host,
// deliver a message as the messaging library, and read what Trellis sent
// either way. Used by the tests that drive the library end to end.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/kestrel_double/kestrel_double_control.h"
#include "tests/support/startup_document.h"
#include "tests/support/test_host.h"

namespace trellis::test {

// A message Trellis handed to the messaging library's sendMessage.
struct SentKestrelMessage {
    std::u16string messageName;
    std::optional<std::u16string> payload;  // nullopt: a null payload
    std::string peerAppID;
    std::string peerAppVersion;
    uint8_t skipServiceForward = 0;

    friend bool operator==(const SentKestrelMessage&, const SentKestrelMessage&) = default;
};

void PrintTo(const SentKestrelMessage& message, std::ostream* out);

class TrellisSession : public ::testing::Test {
protected:
    // Loads and initialises Trellis; the test fails when either goes wrong.
    // Recorded calls of the start-up are forgotten afterwards.
    void start(const StartupDocument& document = {}, TestHostOptions options = {});

    // Starts a service instance (IsServiceInstance "1").
    void startService();

    TestHost& host() { return *testHost; }
    const KestrelControl& kestrel() { return testHost->kestrel(); }

    // processMessage with a fresh command of `message` and `xmlData`,
    // aimed at `targetID`; the answer text.
    std::u16string send(const std::u16string& message, const std::u16string& xmlData = u"",
                        const std::u16string& targetID = u"");
    std::u16string send(const HostCommand& command);

    // The host applet `sourceID`/`version`/`instance` registers (or, with
    // registering false, unregisters) for `types`; the answer text.
    std::u16string registerApplet(const std::vector<std::u16string>& types,
                                  const std::u16string& sourceID = u"VTSC.Applet",
                                  const std::u16string& version = u"1.0",
                                  const std::u16string& instance = u"1", bool registering = true);

    // Delivers a message from the external application `peerAppID`.
    int32_t deliver(const std::u16string& name, const char16_t* payload,
                    const char* peerAppID = "vtsc.peer", const char* peerAppVersion = "2.0",
                    uint8_t skipServiceForward = 0);

    // What Trellis gave sendMessage since the last clearRecords().
    std::vector<SentKestrelMessage> sentToKestrel() const;
    // What Trellis sent to the host since the last clearRecords().
    std::vector<HostCommand> sentToHost() const;
    void clearRecords();

    std::unique_ptr<TestHost> testHost;
};

// <msgTypes><msgType>t</msgType>…</msgTypes>
std::u16string msgTypesDocument(const std::vector<std::u16string>& types);

}  // namespace trellis::test
