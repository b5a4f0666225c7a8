// The sender checks against a hostile peer on the same bus: forged owner
// changes, another user's connection holding a participant's name, forwards
// from a process that is no Trellis instance, a flood of calls that each
// claim a new id, and calls with extra arguments. Each attack is sent by the
// python3-dbus client, a real process, and each leaves its log record.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>

#include "kestrel/send_result.h"
#include "tests/kestrel/kestrel_peer_fixture.h"
#include "tests/support/recording_log.h"
#include "util/wide_format.h"

namespace kestrel::test {
namespace {

using trellis::test::RecordingLog;

// One forged signal used to make a claim pass, to reroute the next message
// for the real owner to the forger, or to make the real owner look absent.
TEST_F(KestrelPeerTest, OwnerChangesSentByAPeerAreIgnored) {
    ASSERT_EQ(join("vtsc.test.self"), 0);
    auto& peer = listener("vtsc.test.peer");
    std::string output;
    EXPECT_EQ(pythonClient({"--own", "vtsc.test.forger", "--forge-owner", "vtsc.test.peer=self",
                            "--claim", "vtsc.test.peer", "--to", "vtsc.test.self", "--name",
                            "kestrel.SuiteMessage.t.forged"},
                           &output),
              1)
        << output;
    EXPECT_NE(output.find("com.veltrix.Kestrel1.Refused"), std::string::npos) << output;
    EXPECT_EQ(Inbox::count(), 0u);
    ASSERT_EQ(send(u"kestrel.SuiteMessage.t.real", u"<one/>", "vtsc.test.peer"), kSent);
    EXPECT_TRUE(peer.waitForOutput("payload=\"<one/>\"", 5s)) << "not rerouted to the forger\n"
                                                              << peer.output();

    EXPECT_EQ(pythonClient({"--own", "vtsc.test.forger", "--forge-owner", "vtsc.test.peer=none",
                            "--claim", "vtsc.test.forger", "--to", "vtsc.test.self", "--name",
                            "kestrel.SuiteMessage.t.own"},
                           &output),
              0)
        << output;
    ASSERT_TRUE(Inbox::waitFor(1));
    EXPECT_EQ(send(u"kestrel.SuiteMessage.t.real", u"<two/>", "vtsc.test.peer"), kSent)
        << "the owner still counts";
    EXPECT_TRUE(peer.waitForOutput("payload=\"<two/>\"", 5s)) << peer.output();
    EXPECT_EQ(RecordingLog::countContaining(u"Ignored a NameOwnerChanged signal from :"), 2u)
        << RecordingLog::describe();
    EXPECT_EQ(RecordingLog::countContaining(
                  u"claims application id vtsc.test.peer, which it does not own"),
              1u);
}

// Whoever owns a participant's name first on a shared bus, another user's
// process here, is sent nothing: the sender answers "no valid participant".
TEST_F(KestrelPeerTest, NothingIsSentToAConnectionOfAnotherUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
    useSharedBus();
    setenv("KESTREL_SERVICE_APP_ID", "vtsc.test.service", 1);
    ASSERT_EQ(join("vtsc.test.self"), 0);
    const pid_t child = pythonClientAsNobody({"--own", "vtsc.test.service", "--hold", "20"});
    ASSERT_GT(child, 0);
    EXPECT_TRUE(eventually([] { return isAppRunning("vtsc.test.service") != 0; }, 10s));
    EXPECT_EQ(send(u"kestrel.SuiteMessage.VTSC.Pergola.RegisterMsg", u"<msgTypes/>",
                   "vtsc.test.service"),
              kNoPeer);
    EXPECT_EQ(send(u"kestrel.SuiteMessage.ForwardMessageToService+t", nullptr, "vtsc.test.origin"),
              kNoPeer);
    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(RecordingLog::countContaining(u"runs as user 65534, not as this user"), 2u)
        << RecordingLog::describe();
    EXPECT_EQ(RecordingLog::countContaining(
                  u"Not sending to com.veltrix.Kestrel.App.vtsc_2etest_2eservice"),
              2u);
}

// A forward names its original sender, so only a Trellis instance, which
// owns the router name of its id, may send one.
TEST_F(KestrelPeerTest, ForwardsAreTakenOnlyFromTrellisInstances) {
    setenv("KESTREL_SERVICE_APP_ID", "vtsc.test.service", 1);
    ASSERT_EQ(join("vtsc.test.service"), 0);
    std::string output;
    EXPECT_EQ(pythonClient({"--own", "vtsc.test.second", "--claim", "vtsc.test.second",
                            "--forward-origin", "vtsc.test.origin", "--to", "vtsc.test.service",
                            "--name", "kestrel.SuiteMessage.t"},
                           &output),
              1)
        << output;
    EXPECT_NE(output.find("com.veltrix.Kestrel1.Refused Refused: it is not a Trellis instance"),
              std::string::npos)
        << output;
    // The router name of another id is no better.
    EXPECT_EQ(pythonClient({"--own", "vtsc.test.second", "--own-router", "vtsc.test.third",
                            "--claim", "vtsc.test.second", "--forward-origin", "vtsc.test.origin",
                            "--to", "vtsc.test.service", "--name", "kestrel.SuiteMessage.t"},
                           &output),
              1)
        << output;
    // Nor is a Trellis instance's own kestrel tool.
    auto& tool =
        this->tool({"--app-id", "vtsc.test.tool", "send", "--raw", "--to", "vtsc.test.origin",
                    "kestrel.SuiteMessage.ForwardMessageToService+kestrel.SuiteMessage.t", "<f/>"},
                   {{"KESTREL_SERVICE_APP_ID", "vtsc.test.service"}});
    EXPECT_EQ(tool.wait(10s), 0) << tool.output() << tool.errors();
    EXPECT_TRUE(eventually([] {
        return RecordingLog::countContaining(u"it is not a Trellis instance") == 3;
    })) << RecordingLog::describe();
    EXPECT_EQ(RecordingLog::countContaining(u"Refused Forward from :"), 3u)
        << RecordingLog::describe();
    EXPECT_EQ(Inbox::count(), 0u);
}

// AddressSanitizer keeps freed memory in quarantine, so resident size says
// nothing about what the library holds there.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kResidentSizeTellsUse = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kResidentSizeTellsUse = false;
#else
constexpr bool kResidentSizeTellsUse = true;
#endif
#else
constexpr bool kResidentSizeTellsUse = true;
#endif

std::atomic<int> limitRecords{0};
std::atomic<int> allRecords{0};

// Counts instead of keeping: the flood would otherwise fill the recording log.
int countingLog(int32_t, const char16_t*, const char16_t*, const char16_t*, const char16_t*,
                const char16_t* format, ...) {
    va_list args;
    va_start(args, format);
    const std::u16string text = trellis::formatWide(format, args);
    va_end(args);
    ++allRecords;
    if (text.find(u"wait for their sender checks") != std::u16string::npos) ++limitRecords;
    return 0;
}

long residentKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
    }
    return -1;
}

// Every call claims an id that nobody owns, so each needs the bus's answer:
// while one delivery holds the library's thread, the flood queues up, and
// what then waits for answers is capped, not the whole flood.
TEST_F(KestrelPeerTest, AFloodOfNewIdsIsRefusedInBoundedMemory) {
    ASSERT_EQ(initializeKestrel(&countingLog, "vtsc.test.self", &Inbox::callback), 0);
    // The first message holds the library's thread until the whole flood is
    // queued on the bus, however slowly the flooding process runs, so that
    // the flood arrives as one burst. The flags outlive the test's scope,
    // since the library's thread may still read them while it stops.
    auto first = std::make_shared<std::atomic<bool>>(true);
    auto floodQueued = std::make_shared<std::atomic<bool>>(false);
    Inbox::setReaction([first, floodQueued](const KestrelMessage&) {
        if (!first->exchange(false)) return;
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!floodQueued->load() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
    });
    struct ReleaseHold {
        std::shared_ptr<std::atomic<bool>> flag;
        ~ReleaseHold() { flag->store(true); }
    } releaseHold{floodQueued};
    auto& sender = tool({"--app-id", "vtsc.test.peer", "send", "--to", "vtsc.test.self", "t.hold"});
    EXPECT_EQ(sender.wait(10s), 0) << sender.output() << sender.errors();
    ASSERT_TRUE(Inbox::waitFor(1));
    const long before = residentKiB("VmRSS:");
    std::string output;
    ASSERT_EQ(pythonClient({"--flood", "20000", "--payload-size", "2048", "--to", "vtsc.test.self"},
                           &output),
              0)
        << output;
    floodQueued->store(true);
    // Afterwards the library answers at once again.
    std::string delivered;
    EXPECT_TRUE(eventually(
        [&] {
            return pythonClient({"--own", "vtsc.test.python", "--claim", "vtsc.test.python", "--to",
                                 "vtsc.test.self", "--name", "kestrel.SuiteMessage.t.after"},
                                &delivered) == 0;
        },
        20s))
        << delivered;
    const long peak = residentKiB("VmHWM:");
    RecordProperty("residentBeforeKiB", static_cast<int>(before));
    RecordProperty("residentPeakKiB", static_cast<int>(peak));
    RecordProperty("limitRecords", limitRecords.load());
    ASSERT_TRUE(Inbox::waitFor(2));
    EXPECT_EQ(Inbox::count(), 2u) << "no flood message is delivered";
    if (kResidentSizeTellsUse) {
        EXPECT_LT(peak - before, 48 * 1024) << "KiB before " << before << ", peak " << peak;
    }
    EXPECT_GE(limitRecords.load(), 1) << "the cap was reached at least once";
    EXPECT_LE(limitRecords.load(), 20) << "one record per burst, not per refused message";
    EXPECT_GT(allRecords.load(), limitRecords.load());
}

// Deliver's signature is exact: an extra argument is a wrong signature,
// answered by sd-bus with InvalidArgs before the library sees the call.
TEST_F(KestrelPeerTest, ACallWithExtraArgumentsIsInvalid) {
    ASSERT_EQ(join("vtsc.test.self"), 0);
    std::string output;
    EXPECT_EQ(pythonClient({"--own", "vtsc.test.python", "--claim", "vtsc.test.python", "--to",
                            "vtsc.test.self", "--name", "kestrel.SuiteMessage.t",
                            "--extra-argument", "surplus"},
                           &output),
              1)
        << output;
    EXPECT_NE(output.find("org.freedesktop.DBus.Error.InvalidArgs"), std::string::npos) << output;
    EXPECT_EQ(Inbox::count(), 0u);
}

}  // namespace
}  // namespace kestrel::test
