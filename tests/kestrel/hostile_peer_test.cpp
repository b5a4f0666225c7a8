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
#include "util/utf8_codec.h"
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

// The refusal records of one sender: the refusals written (each has one
// record that begins "Refused" or "Ignored", some a detail record before
// it), and the summaries with the refusals they say were left out.
struct RefusalRecords {
    std::size_t written = 0;
    std::size_t details = 0;
    std::size_t summaries = 0;
    unsigned long long leftOut = 0;
    std::size_t all() const { return written + details + summaries; }
};

RefusalRecords refusalRecordsOf(const std::string& sender) {
    const std::u16string who = trellis::toUtf16(sender.c_str());
    const std::u16string suppressed = u" more refusals from " + who + u" suppressed";
    RefusalRecords found;
    for (const trellis::test::LogRecord& record : RecordingLog::records()) {
        const std::u16string& text = record.text;
        const auto at = text.find(suppressed);
        if (at != std::u16string::npos && at + suppressed.size() == text.size()) {
            ++found.summaries;
            found.leftOut += std::stoull(utf8(text.substr(0, at)));
        } else if (text.find(u" from " + who) != std::u16string::npos) {
            const bool refusal = text.rfind(u"Refused ", 0) == 0 || text.rfind(u"Ignored ", 0) == 0;
            ++(refusal ? found.written : found.details);
        }
    }
    return found;
}

class RefusalFloodTest : public KestrelPeerTest {
protected:
    void SetUp() override {
        KestrelPeerTest::SetUp();
        setenv("KESTREL_REFUSAL_LOG_INTERVAL_SEC", "1", 1);
    }
    void TearDown() override {
        KestrelPeerTest::TearDown();
        unsetenv("KESTREL_REFUSAL_LOG_INTERVAL_SEC");
    }

    // Waits until the records tell of every one of `refusals`: written, or
    // counted by a summary, which comes when the interval ends although
    // nothing arrives any more.
    static RefusalRecords awaitAccountFor(const std::string& sender, unsigned long long refusals) {
        RefusalRecords records;
        eventually(
            [&] {
                records = refusalRecordsOf(sender);
                return records.leftOut + records.written >= refusals;
            },
            10s);
        return records;
    }
};

// One sender's flood of two kinds of refusal, forged owner changes and calls
// that claim an id nobody owns, while the library's thread is held: each
// kind writes its first few records, then one summary counts the rest. A
// refusal of another sender is still written.
TEST_F(RefusalFloodTest, AFloodOfRefusalsLeavesAHandfulOfRecordsThatCountIt) {
    ASSERT_EQ(join("vtsc.test.self"), 0);
    auto released = std::make_shared<std::atomic<bool>>(false);
    auto first = std::make_shared<std::atomic<bool>>(true);
    Inbox::setReaction([first, released](const KestrelMessage&) {
        if (!first->exchange(false)) return;
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!released->load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
    });
    struct Release {
        std::shared_ptr<std::atomic<bool>> flag;
        ~Release() { flag->store(true); }
    } release{released};
    // It stays connected, so that the library can ask for its user.
    auto& holder =
        pythonProcess({"--own", "vtsc.test.holder", "--claim", "vtsc.test.holder", "--to",
                       "vtsc.test.self", "--name", "t.hold", "--no-reply", "--again-on-input"});
    ASSERT_TRUE(holder.waitForOutput("sent", 10s)) << holder.output();
    ASSERT_TRUE(Inbox::waitFor(1));
    std::string output;
    ASSERT_EQ(pythonClient({"--forge-owner", "vtsc.test.x=self", "--forge-count", "500", "--flood",
                            "2000", "--flood-claim", "vtsc.test.nobody", "--to", "vtsc.test.self"},
                           &output),
              0)
        << output;
    const auto from = output.find(" from :");
    ASSERT_NE(from, std::string::npos) << output;
    const std::string flooder = output.substr(from + 6, output.find('\n', from) - from - 6);
    released->store(true);
    EXPECT_EQ(pythonClient({"--claim", "vtsc.test.nobody", "--to", "vtsc.test.self", "--name",
                            "kestrel.SuiteMessage.t.other"},
                           &output),
              1)
        << output;

    const RefusalRecords records = awaitAccountFor(flooder, 2500);
    RecordProperty("records", static_cast<int>(records.all()));
    EXPECT_EQ(records.written + records.leftOut, 2500u) << RecordingLog::describe().substr(0, 3000);
    EXPECT_GE(records.summaries, 2u) << "one for each reason";
    EXPECT_LE(records.all(), 100u) << "a handful, not one per refusal";
    const std::u16string flooderClaims =
        u"Deliver from " + trellis::toUtf16(flooder.c_str()) + u" claims";
    EXPECT_EQ(RecordingLog::countContaining(u"claims application id vtsc.test.nobody") -
                  RecordingLog::countContaining(flooderClaims),
              1u)
        << "the other sender's refusal is written";
    EXPECT_EQ(Inbox::count(), 1u);
}

// A flood from another user's connection, which owns the id it claims: the
// same handful of records, on a bus that lets other users in.
TEST_F(RefusalFloodTest, AFloodFromAnotherUserLeavesAHandfulOfRecordsThatCountIt) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
    useSharedBus();
    ASSERT_EQ(join("vtsc.test.self"), 0);
    const pid_t child =
        pythonClientAsNobody({"--own", "vtsc.test.other", "--flood", "2000", "--flood-claim",
                              "vtsc.test.other", "--to", "vtsc.test.self"});
    ASSERT_GT(child, 0);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::string flooder;
    for (const trellis::test::LogRecord& record : RecordingLog::records()) {
        const std::string text = utf8(record.text);
        const auto at = text.find("Refused Deliver from :");
        if (at == std::string::npos) continue;
        flooder = text.substr(at + 21, text.find(':', at + 22) - at - 21);
        break;
    }
    ASSERT_FALSE(flooder.empty()) << RecordingLog::describe().substr(0, 3000);
    const RefusalRecords records = awaitAccountFor(flooder, 2000);
    EXPECT_EQ(records.written + records.leftOut, 2000u) << RecordingLog::describe().substr(0, 3000);
    EXPECT_LE(records.all(), 100u) << "a handful, not one per refusal";
    EXPECT_GE(RecordingLog::countContaining(u"runs as user 65534, not as this user"), 1u);
    EXPECT_EQ(Inbox::count(), 0u);
}

// A message for every participant is a D-Bus signal: the bus hands it to
// every connection subscribed to it, another user's too, and the sender
// cannot check who that is (the guides say so). A targeted send never goes
// to another user's connection (NothingIsSentToAConnectionOfAnotherUser).
TEST_F(KestrelPeerTest, ABroadcastReachesSubscribersOfOtherUsers) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
    useSharedBus();
    ASSERT_EQ(join("vtsc.test.self"), 0);
    const pid_t child = pythonClientAsNobody({"--listen-broadcasts", "10"});
    ASSERT_GT(child, 0);
    bool delivered = false;
    // It subscribes some time after it starts: broadcast until it hears one.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!delivered && std::chrono::steady_clock::now() < deadline) {
        ASSERT_EQ(send(u"kestrel.SuiteMessage.t.everyone", u"<all/>", ""), kSent);
        int status = 0;
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) {
            delivered = WIFEXITED(status) && WEXITSTATUS(status) == 0;
            break;
        }
        std::this_thread::sleep_for(50ms);
    }
    if (!delivered) {
        kill(child, SIGTERM);
        waitpid(child, nullptr, 0);
    }
    EXPECT_TRUE(delivered) << "the other user's subscriber heard no broadcast";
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
