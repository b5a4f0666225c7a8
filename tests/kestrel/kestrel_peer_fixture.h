// The fixture of the messaging-library tests: a private bus per test, this
// test process as one participant (through the real libKestrelWrapper.so),
// and the kestrel tool or the python3-dbus client as the others, each a real
// process. Arrivals at this process are recorded by `Inbox`.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/private_bus.h"
#include "trellis/kestrel_wrapper.h"

namespace kestrel::test {

using namespace std::chrono_literals;

// One message as the callback saw it, copied.
struct Arrival {
    std::u16string name;
    std::optional<std::u16string> payload;
    std::string peerAppID;
    std::string peerAppVersion;
    uint8_t skipServiceForward = 0;
    long threadId = 0;
};

// The callback registered with initializeKestrel and what it recorded.
class Inbox {
public:
    static int32_t callback(KestrelMessage* message);
    static void reset();
    static std::vector<Arrival> arrivals();
    static std::size_t count();
    // Waits until at least `n` messages arrived; false on timeout.
    static bool waitFor(std::size_t n, std::chrono::milliseconds timeout = 5s);
    // Runs on the library's thread for every message, after recording it.
    static void setReaction(std::function<void(const KestrelMessage&)> reaction);
};

class KestrelPeerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Joins the bus as `appID` with the recording callback and log.
    int32_t join(const std::string& appID);

    // The kestrel tool with these arguments (after the program name).
    trellis::test::ChildProcess& tool(const std::vector<std::string>& arguments,
                                      const std::map<std::string, std::string>& environment = {});
    // A `kestrel listen` as `appID` that has printed its ready line.
    trellis::test::ChildProcess& listener(const std::string& appID,
                                          const std::vector<std::string>& extra = {});
    // The python3-dbus client with these arguments; its exit status.
    int pythonClient(const std::vector<std::string>& arguments, std::string* output = nullptr);
    // The same, left running, kept until the test ends.
    trellis::test::ChildProcess& pythonProcess(const std::vector<std::string>& arguments);

    // Replaces the bus with one that lets other users in (tests run as root).
    void useSharedBus();
    // Starts the python3-dbus client as user nobody (65534); its process id.
    // Exit status 3 or 4: it could not become that user or start.
    pid_t pythonClientAsNobody(const std::vector<std::string>& arguments);

    // Sends a record built from these texts (a null text stays null).
    static int32_t send(const char16_t* name, const char16_t* payload, const char* peer,
                        uint8_t skip = 0);

    // Polls `condition` until it holds; false after `timeout`.
    static bool eventually(const std::function<bool()>& condition,
                           std::chrono::milliseconds timeout = 5s);

    std::unique_ptr<trellis::test::PrivateBus> bus;
    // Declared after the bus: stopped before it.
    std::vector<std::unique_ptr<trellis::test::ChildProcess>> processes;
};

// UTF-8 of a UTF-16 text, for comparisons and messages.
std::string utf8(const std::u16string& text);

}  // namespace kestrel::test
