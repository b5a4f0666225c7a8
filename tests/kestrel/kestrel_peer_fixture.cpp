// The messaging-library fixture: private bus, recording callback, peers.
#include "tests/kestrel/kestrel_peer_fixture.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "tests/support/recording_log.h"
#include "util/utf8_codec.h"

namespace kestrel::test {
namespace {

// Records what reaches this process through the library's callback and starts the other
// participants of a test as child processes. The callback files a copy of each message in one
// process-wide inbox, under a mutex, and wakes whoever waits; tests read that inbox from their own
// thread as copies, counts or timed waits. SetUp makes a new bus and empties the inbox before a
// test joins, and the children stay in one list so that TearDown can end them before the bus goes.
struct InboxState {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Arrival> arrivals;
    std::function<void(const KestrelMessage&)> reaction;
};

// Shared by all tests in the process, which is why SetUp and TearDown both call reset().
InboxState& state() {
    static InboxState instance;
    return instance;
}

}  // namespace

std::string utf8(const std::u16string& text) { return trellis::fromUtf16Units(text); }

int32_t Inbox::callback(KestrelMessage* message) {
    if (message == nullptr) return 1;
    Arrival arrival;
    arrival.name = message->messageName != nullptr ? message->messageName : u"";
    // A null payload stays an empty optional, distinct from an empty text; the other null texts
    // become empty strings.
    if (message->payload != nullptr) arrival.payload = std::u16string(message->payload);
    arrival.peerAppID = message->peerAppID != nullptr ? message->peerAppID : "";
    arrival.peerAppVersion = message->peerAppVersion != nullptr ? message->peerAppVersion : "";
    arrival.skipServiceForward = message->skipServiceForward;
    arrival.threadId = static_cast<long>(syscall(SYS_gettid));
    std::function<void(const KestrelMessage&)> reaction;
    {
        InboxState& s = state();
        const std::lock_guard<std::mutex> lock(s.mutex);
        s.arrivals.push_back(arrival);
        // Copied here and run after the lock is released: a reaction may then call Inbox itself,
        // which would deadlock on this non-recursive mutex, and a concurrent setReaction() cannot
        // destroy the function while it runs.
        reaction = s.reaction;
        s.changed.notify_all();
    }
    if (reaction) reaction(*message);
    return 0;
}

void Inbox::reset() {
    InboxState& s = state();
    const std::lock_guard<std::mutex> lock(s.mutex);
    s.arrivals.clear();
    s.reaction = nullptr;
}

std::vector<Arrival> Inbox::arrivals() {
    InboxState& s = state();
    const std::lock_guard<std::mutex> lock(s.mutex);
    return s.arrivals;
}

std::size_t Inbox::count() {
    InboxState& s = state();
    const std::lock_guard<std::mutex> lock(s.mutex);
    return s.arrivals.size();
}

// Counts from the last reset(), not from the call, so messages that arrived earlier satisfy it at
// once.
bool Inbox::waitFor(std::size_t n, std::chrono::milliseconds timeout) {
    InboxState& s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    return s.changed.wait_for(lock, timeout, [&] { return s.arrivals.size() >= n; });
}

void Inbox::setReaction(std::function<void(const KestrelMessage&)> reaction) {
    InboxState& s = state();
    const std::lock_guard<std::mutex> lock(s.mutex);
    s.reaction = std::move(reaction);
}

void KestrelPeerTest::SetUp() {
    bus = std::make_unique<trellis::test::PrivateBus>();
    ASSERT_FALSE(bus->address().empty()) << "dbus-daemon did not start";
    bus->exportAddress();
    // Leftovers from the shell or an earlier test would change the results; one tool test sets
    // KESTREL_APP_VERSION to 3.1.
    unsetenv("KESTREL_SERVICE_APP_ID");
    unsetenv("KESTREL_APP_VERSION");
    Inbox::reset();
    trellis::test::RecordingLog::clear();
}

void KestrelPeerTest::TearDown() {
    // The library is closed while the bus still exists, and the children go before the bus too.
    closeKestrel();
    Inbox::reset();
    processes.clear();
    bus.reset();
}

int32_t KestrelPeerTest::join(const std::string& appID) {
    return initializeKestrel(&trellis::test::RecordingLog::function, appID.c_str(),
                             &Inbox::callback);
}

trellis::test::ChildProcess& KestrelPeerTest::tool(
    const std::vector<std::string>& arguments,
    const std::map<std::string, std::string>& environment) {
    std::vector<std::string> argv{KESTREL_TOOL};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto process = trellis::test::ChildProcess::start(argv, environment);
    EXPECT_NE(process, nullptr);
    processes.push_back(std::move(process));
    // The list holds pointers, so this reference survives later growth of the vector and ends with
    // processes.clear().
    return *processes.back();
}

trellis::test::ChildProcess& KestrelPeerTest::listener(const std::string& appID,
                                                       const std::vector<std::string>& extra) {
    std::vector<std::string> arguments{"--app-id", appID, "listen"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    trellis::test::ChildProcess& process = tool(arguments);
    EXPECT_TRUE(process.waitForOutput("listening as " + appID, 10s))
        << process.output() << process.errors();
    return process;
}

int KestrelPeerTest::pythonClient(const std::vector<std::string>& arguments, std::string* output) {
    std::vector<std::string> argv{"/usr/bin/python3", PYTHON_BUS_CLIENT};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto process = trellis::test::ChildProcess::start(argv);
    // -1 means the client did not start; otherwise the text is standard output followed by
    // standard error.
    if (!process) return -1;
    const int status = process->wait(20s);
    if (output != nullptr) *output = process->output() + process->errors();
    return status;
}

trellis::test::ChildProcess& KestrelPeerTest::pythonProcess(
    const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{"/usr/bin/python3", PYTHON_BUS_CLIENT};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto process = trellis::test::ChildProcess::start(argv);
    EXPECT_NE(process, nullptr);
    processes.push_back(std::move(process));
    return *processes.back();
}

void KestrelPeerTest::useSharedBus() {
    // Children started on the former bus end here; the library is not closed, so call this before
    // join().
    processes.clear();
    bus = std::make_unique<trellis::test::PrivateBus>(true);
    ASSERT_FALSE(bus->address().empty());
    bus->exportAddress();
}

pid_t KestrelPeerTest::pythonClientAsNobody(const std::vector<std::string>& arguments) {
    return trellis::test::startPythonAsNobody(*bus, PYTHON_BUS_CLIENT, arguments);
}

int32_t KestrelPeerTest::send(const char16_t* name, const char16_t* payload, const char* peer,
                              uint8_t skip) {
    KestrelMessage message{};
    message.messageName = name;
    message.payload = payload;
    message.peerAppID = peer;
    message.peerAppVersion = "";
    message.skipServiceForward = skip;
    return sendMessage(&message);
}

bool KestrelPeerTest::eventually(const std::function<bool()>& condition,
                                 std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the clock, so it runs at least once, and once more after the
    // last sleep: with 25 ms and a quick condition, at about 0, 10, 20 and 30 ms.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

}  // namespace kestrel::test
