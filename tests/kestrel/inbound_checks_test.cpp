// The sender checks' waiting room, lookups and caches against floods sent by
// python3-dbus clients, real processes. Where a flood must arrive as one
// burst, one delivery holds the library's thread until the flood is queued
// on the bus, so the outcome does not depend on how fast the machine is;
// the driver's answers to the lookups then come behind the whole flood. A
// bus monitor counts the lookups the library makes.
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "kestrel/send_result.h"
#include "tests/kestrel/kestrel_peer_fixture.h"
#include "tests/support/recording_log.h"

namespace kestrel::test {
namespace {

using trellis::test::ChildProcess;
using trellis::test::RecordingLog;

// Holds the library's thread in the callback of the next message until
// released (or 30 s passed). The flags outlive the test, since the
// library's thread may still read them while it stops.
class ThreadHold {
public:
    ThreadHold() {
        auto first = armed;
        auto free = released;
        Inbox::setReaction([first, free](const KestrelMessage&) {
            if (!first->exchange(false)) return;
            const auto deadline = std::chrono::steady_clock::now() + 30s;
            while (!free->load() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(5ms);
        });
    }
    ~ThreadHold() { release(); }
    void release() { released->store(true); }

private:
    std::shared_ptr<std::atomic<bool>> armed = std::make_shared<std::atomic<bool>>(true);
    std::shared_ptr<std::atomic<bool>> released = std::make_shared<std::atomic<bool>>(false);
};

class InboundChecksTest : public KestrelPeerTest {
protected:
    // Holds the thread of the joined library with one message, from a
    // client that waits for nothing from the held thread and stays
    // connected, so that the library can still ask for its user.
    void holdWithOneMessage() {
        ChildProcess& holder = sender("vtsc.test.holder", "kestrel.SuiteMessage.t.hold");
        ASSERT_TRUE(holder.waitForOutput("sent", 10s)) << holder.output();
        ASSERT_TRUE(Inbox::waitFor(1));
    }

    // A client that owns `appID` and sends one Deliver claiming it without
    // waiting (and once more for each line it is given); "sent" once routed.
    // It stays until the test ends: the library asks for the user of a
    // sender's connection, which must still be there to be asked about.
    ChildProcess& sender(const std::string& appID, const std::string& name,
                         std::vector<std::string> extra = {}) {
        std::vector<std::string> arguments{"--own",      appID,
                                           "--claim",    appID,
                                           "--to",       "vtsc.test.self",
                                           "--name",     name,
                                           "--no-reply", "--again-on-input"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return pythonProcess(arguments);
    }

    // A bus monitor counting the lookups of vtsc.test.self, once joined.
    ChildProcess& lookupCounter() {
        ChildProcess& counter = pythonProcess({"--count-lookups", "vtsc.test.self"});
        EXPECT_TRUE(counter.waitForOutput("monitoring", 10s)) << counter.output();
        return counter;
    }

    // Ends the count: the library asks the owner of "lookup.count.end" on
    // its own connection, after every lookup it made before.
    static long countedLookups(ChildProcess& counter) {
        EXPECT_EQ(send(u"kestrel.SuiteMessage.t.end", nullptr, "lookup.count.end"), kNoPeer);
        EXPECT_TRUE(counter.waitForOutput("lookups ", 10s)) << counter.output();
        const std::string out = counter.output();
        const auto at = out.find("lookups ");
        return at == std::string::npos ? -1 : std::stol(out.substr(at + 8));
    }

    static std::size_t arrivalsNamed(const std::u16string& name) {
        std::size_t count = 0;
        for (const Arrival& arrival : Inbox::arrivals()) {
            if (arrival.name == name) ++count;
        }
        return count;
    }
};

// Every flood call claims an id nobody owns, so each would need the driver's
// answer; only those in the flooder's share of the waiting room may ask.
TEST_F(InboundChecksTest, AFloodAsksTheBusOnlyForTheMessagesThatMayWait) {
    ASSERT_EQ(join("vtsc.test.self"), 0);
    ChildProcess& counter = lookupCounter();
    ThreadHold hold;
    holdWithOneMessage();
    std::string output;
    ASSERT_EQ(pythonClient({"--flood", "3000", "--to", "vtsc.test.self"}, &output), 0) << output;
    hold.release();
    ASSERT_EQ(pythonClient({"--own", "vtsc.test.python", "--claim", "vtsc.test.python", "--to",
                            "vtsc.test.self", "--name", "kestrel.SuiteMessage.t.after"},
                           &output),
              0)
        << output;
    const long lookups = countedLookups(counter);
    RecordProperty("lookups", static_cast<int>(lookups));
    // The flooder's share (an owner each, and its user once), and the
    // users of the holder and of the last client.
    EXPECT_GE(lookups, 1);
    EXPECT_LE(lookups, 64 + 8) << "a lookup per refused message";
    EXPECT_EQ(arrivalsNamed(u"kestrel.SuiteMessage.flood"), 0u);
}

// The flood fills its sender's share and the legitimate senders behind it,
// new connections whose user must be asked, still find room and arrive.
TEST_F(InboundChecksTest, AFloodFillsOnlyItsSendersShareOfTheWaitingRoom) {
    ASSERT_EQ(join("vtsc.test.self"), 0);
    ThreadHold hold;
    holdWithOneMessage();
    std::string output;
    ASSERT_EQ(pythonClient({"--flood", "3000", "--to", "vtsc.test.self"}, &output), 0) << output;
    for (const char* appID : {"vtsc.test.first", "vtsc.test.second", "vtsc.test.third"}) {
        ChildProcess& legitimate = sender(appID, "kestrel.SuiteMessage.t.legitimate");
        ASSERT_TRUE(legitimate.waitForOutput("sent", 10s)) << legitimate.output();
    }
    hold.release();
    EXPECT_TRUE(
        eventually([] { return arrivalsNamed(u"kestrel.SuiteMessage.t.legitimate") == 3; }, 10s))
        << RecordingLog::describe().substr(0, 4000);
    EXPECT_EQ(arrivalsNamed(u"kestrel.SuiteMessage.flood"), 0u);
    EXPECT_GE(RecordingLog::countContaining(u"messages wait for their sender checks"), 1u);
}

// Names come and go by the thousand (each a NameOwnerChanged the library
// follows) between the messages of a participant that keeps sending: its
// owner stays known, so its messages need no lookup but the first's.
TEST_F(InboundChecksTest, AnOwnerInUseStaysKnownWhileManyNamesComeAndGo) {
    ASSERT_EQ(join("vtsc.test.self"), 0);
    ChildProcess& counter = lookupCounter();
    ChildProcess& steady = sender("vtsc.test.steady", "kestrel.SuiteMessage.t.steady");
    ASSERT_TRUE(steady.waitForOutput("sent", 10s)) << steady.output();
    ASSERT_TRUE(Inbox::waitFor(1));
    // Each round brings fewer new names than the 4096 owners kept, both more.
    for (std::size_t round = 1; round <= 2; ++round) {
        std::string output;
        ASSERT_EQ(pythonClient({"--churn-names", "2500"}, &output), 0) << output;
        steady.writeInput("again\n");
        ASSERT_TRUE(steady.waitForOutput("sent", 10s, round + 1)) << steady.output();
        ASSERT_TRUE(Inbox::waitFor(round + 1)) << RecordingLog::describe();
    }
    EXPECT_EQ(countedLookups(counter), 1) << "only the user of the steady sender is asked";
}

// The driver may answer a lookup with an error (here it refuses to answer
// GetNameOwner; under a flood it was a time-out): that is no "nobody owns
// it", and once the driver answers again the real owner is let in.
TEST_F(InboundChecksTest, ALookupThatFailedIsAskedAgain) {
    const std::string deny =
        "    <deny send_destination=\"org.freedesktop.DBus\" "
        "send_interface=\"org.freedesktop.DBus\" send_member=\"GetNameOwner\"/>\n";
    processes.clear();
    bus = std::make_unique<trellis::test::PrivateBus>(false, deny);
    ASSERT_FALSE(bus->address().empty());
    bus->exportAddress();
    // It owns its name before the library joins, so the library must ask.
    ChildProcess& peer =
        sender("vtsc.test.peer", "kestrel.SuiteMessage.t.asked", {"--wait-for-receiver", "10"});
    ASSERT_TRUE(eventually([] { return isAppRunning("vtsc.test.peer") != 0; }, 10s));
    ASSERT_EQ(join("vtsc.test.self"), 0);
    ASSERT_TRUE(peer.waitForOutput("sent", 10s)) << peer.output();
    EXPECT_TRUE(eventually([] {
        return RecordingLog::countContaining(u"claims application id vtsc.test.peer") == 1;
    })) << RecordingLog::describe();
    EXPECT_EQ(Inbox::count(), 0u);

    ASSERT_TRUE(bus->reloadWithRules(""));
    peer.writeInput("again\n");
    ASSERT_TRUE(peer.waitForOutput("sent", 10s, 2)) << peer.output();
    EXPECT_TRUE(Inbox::waitFor(1)) << RecordingLog::describe();
}

// A message that must wait can hold at most the whole room's text; one
// larger than that is refused and its record says why.
TEST_F(InboundChecksTest, AMessageTooLargeToWaitIsRefusedForItsSize) {
    ASSERT_EQ(join("vtsc.test.self"), 0);
    std::string output;
    // 8.5 million characters: 17 MB as the callback's UTF-16.
    EXPECT_EQ(pythonClient({"--own", "vtsc.test.big", "--claim", "vtsc.test.big", "--to",
                            "vtsc.test.self", "--name", "kestrel.SuiteMessage.t.big",
                            "--payload-size-of-call", "8500000"},
                           &output),
              1)
        << output;
    EXPECT_NE(output.find("org.freedesktop.DBus.Error.LimitsExceeded"), std::string::npos)
        << output;
    EXPECT_EQ(RecordingLog::countContaining(u"is over the 16 MiB that may wait for sender checks"),
              1u)
        << RecordingLog::describe();
    EXPECT_EQ(RecordingLog::countContaining(u"0 messages wait"), 0u);
    EXPECT_EQ(Inbox::count(), 0u);
}

}  // namespace
}  // namespace kestrel::test
