// libKestrelWrapper.so between real processes on a private bus: delivery
// both ways, sender authentication, forwards to the service, broadcasts,
// peers that vanish, closing while messages arrive, and the bus queries.
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "kestrel/send_result.h"
#include "tests/kestrel/kestrel_peer_fixture.h"
#include "tests/support/recording_log.h"

namespace kestrel::test {
namespace {

using trellis::test::RecordingLog;

// Plays one participant through the library's own functions while child processes play the others.
// For outgoing messages the tests join under an id, send, and wait for the line that a listener
// prints. For incoming ones a command line tool or a Python client sends, and the tests read what
// the library's callback left in Inbox. Both Inbox and RecordingLog are static and filled as
// messages and refusals come in, so their counts cover more than the last step. Environment
// variables are set before join, and a send succeeds only between join and closeKestrel.
TEST_F(KestrelPeerTest, DeliversEachFieldToAListeningPeer) {
    setenv("KESTREL_APP_VERSION", "3.1", 1);
    ASSERT_EQ(join("vtsc.test.self"), 0);
    auto& peer = listener("vtsc.test.peer");
    // A null payload and an empty one must stay distinct on the way: the listener prints (null)
    // for the first and "" for the second. Quotes and newlines are expected in escaped form, so
    // each record stays on one line.
    const struct {
        const char16_t* payload;
        uint8_t skip;
        const char* printed;
    } cases[] = {
        {u"<a x=\"1\"/>", 0, "skipServiceForward=0 payload=\"<a x=\\\"1\\\"/>\""},
        {nullptr, 0, "skipServiceForward=0 payload=(null)"},
        {u"", 1, "skipServiceForward=1 payload=\"\""},
        {u"line\none", 0, "skipServiceForward=0 payload=\"line\\none\""},
    };
    std::size_t sent = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.printed);
        ASSERT_EQ(send(u"kestrel.SuiteMessage.t.one", c.payload, "vtsc.test.peer", c.skip), kSent);
        ++sent;
        const std::string line =
            "received name=\"kestrel.SuiteMessage.t.one\" from=\"vtsc.test.self\" "
            "version=\"3.1\" " +
            std::string(c.printed);
        EXPECT_TRUE(peer.waitForOutput(line, 5s)) << peer.output();
    }
    // The waits above only prove that each line appeared. Four sends must also give exactly four
    // records, so a message delivered twice fails here.
    EXPECT_EQ(trellis::test::countOf(peer.output(), "received "), sent);
}

TEST_F(KestrelPeerTest, DeliversWhatAPeerSendsOnTheLibrarysOwnThread) {
    ASSERT_EQ(join("vtsc.test.self"), 0);
    // The literal is split before the "e" because a hex escape takes every hex digit that follows:
    // \x9fe would be read as one escape too large for a char. The text holds UTF-8 sequences of
    // two, three and four bytes.
    auto& sender = tool({"--app-id", "vtsc.test.peer", "--app-version", "2.5", "send", "--to",
                         "vtsc.test.self", "t.two",
                         "gr\xc3\xbc\xc3\x9f"
                         "e \xe2\x9c\x93 \xf0\x9f\x98\x80"});
    EXPECT_EQ(sender.wait(10s), 0) << sender.output() << sender.errors();
    // This has to be an ASSERT, as front() below needs at least one arrival.
    ASSERT_TRUE(Inbox::waitFor(1));
    const Arrival arrival = Inbox::arrivals().front();
    EXPECT_EQ(arrival.name, u"kestrel.SuiteMessage.t.two");
    // The last character lies outside the basic plane and takes a surrogate pair, so 16 bytes of
    // UTF-8 must come out as 10 UTF-16 units.
    EXPECT_EQ(arrival.payload, std::optional<std::u16string>(u"gr\u00fc\u00dfe \u2713 \U0001F600"));
    EXPECT_EQ(arrival.peerAppID, "vtsc.test.peer");
    EXPECT_EQ(arrival.peerAppVersion, "2.5");
    EXPECT_EQ(arrival.skipServiceForward, 0);
    // Compares kernel thread ids: the callback must not have run on the thread of this test.
    EXPECT_NE(arrival.threadId, static_cast<long>(syscall(SYS_gettid)));
}

TEST_F(KestrelPeerTest, AnswersNonZeroWhenNothingCanBeDelivered) {
    EXPECT_EQ(send(u"kestrel.SuiteMessage.t", nullptr, "vtsc.test.peer"),
              kNotConnected);  // before joining
    ASSERT_EQ(join("vtsc.test.self"), 0);
    EXPECT_EQ(send(u"kestrel.SuiteMessage.t", nullptr, "vtsc.test.nobody"), kNoPeer);
    // The target is this participant itself, which is running, so the missing name is the only
    // reason left to refuse.
    EXPECT_EQ(send(nullptr, nullptr, "vtsc.test.self"), kInvalidMessage);
    EXPECT_EQ(sendMessage(nullptr), kInvalidMessage);
    // D-Bus limits a bus name to 255 bytes, so an id of 300 characters can't be one. The answer
    // differs from kNoPeer, which is for a usable id that nobody owns.
    EXPECT_EQ(send(u"kestrel.SuiteMessage.t", nullptr, std::string(300, 'x').c_str()),
              kInvalidAppID);
    closeKestrel();
    EXPECT_EQ(send(u"kestrel.SuiteMessage.t", nullptr, "vtsc.test.self"), kNotConnected);
    closeKestrel();  // a second close does nothing
}

TEST_F(KestrelPeerTest, RefusesToJoinAsAnIdThatAnotherParticipantOwns) {
    listener("vtsc.test.peer");
    EXPECT_NE(join("vtsc.test.peer"), 0);
    EXPECT_EQ(RecordingLog::countContaining(u"another participant owns it"), 1u)
        << RecordingLog::describe();
    // The earlier failures must leave nothing behind that blocks a later join, which the next line
    // proves with a free id.
    EXPECT_NE(initializeKestrel(nullptr, nullptr, &Inbox::callback), 0);
    EXPECT_EQ(join("vtsc.test.self"), 0);
}

TEST_F(KestrelPeerTest, APeerThatVanishesIsReportedAndNothingHangs) {
    ASSERT_EQ(join("vtsc.test.self"), 0);
    auto& peer = listener("vtsc.test.peer");
    ASSERT_EQ(send(u"kestrel.SuiteMessage.t", u"first", "vtsc.test.peer"), kSent);
    ASSERT_TRUE(peer.waitForOutput("payload=\"first\"", 5s));
    // SIGKILL can't be caught, so the peer gets no chance to leave in order and the bus has to
    // notice that its connection closed.
    peer.stop(SIGKILL);
    const auto start = std::chrono::steady_clock::now();
    // The bus may need a moment to drop the name, so the send is repeated until it answers
    // kNoPeer. The time limit below also catches a single send that blocks.
    EXPECT_TRUE(eventually(
        [] { return send(u"kestrel.SuiteMessage.t", u"again", "vtsc.test.peer") == kNoPeer; }));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(isAppRunning("vtsc.test.peer"), 0);
    EXPECT_EQ(getProcessId("vtsc.test.peer"), 0);
}

TEST_F(KestrelPeerTest, RefusesASenderThatClaimsAnIdItDoesNotOwn) {
    ASSERT_EQ(join("vtsc.test.self"), 0);
    // The claimed id is really in use, so the refusal can't come from the id being absent.
    listener("vtsc.test.peer");
    std::string output;
    // The python3-dbus client owns vtsc.test.python but claims to be vtsc.test.peer.
    EXPECT_EQ(pythonClient({"--own", "vtsc.test.python", "--claim", "vtsc.test.peer", "--to",
                            "vtsc.test.self", "--name", "kestrel.SuiteMessage.t.spoof", "--payload",
                            "<x/>"},
                           &output),
              1)
        << output;
    EXPECT_NE(output.find("com.veltrix.Kestrel1.Refused"), std::string::npos) << output;
    // Owning nothing at all is no better.
    EXPECT_EQ(pythonClient({"--claim", "vtsc.test.nobody", "--to", "vtsc.test.self", "--name",
                            "kestrel.SuiteMessage.t"},
                           &output),
              1)
        << output;
    EXPECT_EQ(Inbox::count(), 0u);
    // Two attempts were made, one owning another id and one owning none, and each must leave one
    // record of the reason and one of the refused call.
    EXPECT_EQ(RecordingLog::countContaining(u"which it does not own"), 2u)
        << RecordingLog::describe();
    EXPECT_EQ(RecordingLog::countContaining(u"Refused Deliver from"), 2u)
        << RecordingLog::describe();
}

// Counterpart of the refusals above: the same client gets through once the id it claims is one it
// owns, so being foreign is no ground for refusal.
TEST_F(KestrelPeerTest, AcceptsAForeignClientThatOwnsTheIdItClaims) {
    ASSERT_EQ(join("vtsc.test.self"), 0);
    std::string output;
    ASSERT_EQ(pythonClient({"--own", "vtsc.test.python", "--claim", "vtsc.test.python", "--version",
                            "9", "--to", "vtsc.test.self", "--name", "kestrel.SuiteMessage.t.py",
                            "--payload", "<py/>"},
                           &output),
              0)
        << output;
    ASSERT_TRUE(Inbox::waitFor(1));
    const Arrival arrival = Inbox::arrivals().front();
    EXPECT_EQ(arrival.name, u"kestrel.SuiteMessage.t.py");
    EXPECT_EQ(arrival.payload, std::optional<std::u16string>(u"<py/>"));
    EXPECT_EQ(arrival.peerAppID, "vtsc.test.python");
    EXPECT_EQ(arrival.peerAppVersion, "9");
}

TEST_F(KestrelPeerTest, CallbackMaySendOnItsOwnThread) {
    ASSERT_EQ(join("vtsc.test.self"), 0);
    std::atomic<int> replies{0};
    // Runs inside the library's callback, so a send that waited for this same thread would hang
    // here. The counter is atomic because the test thread reads it.
    Inbox::setReaction([&](const KestrelMessage& message) {
        const std::string from = message.peerAppID;
        if (send(u"kestrel.SuiteMessage.t.pong", message.payload, from.c_str()) == kSent) ++replies;
    });
    auto& peer = listener("vtsc.test.peer", {"--commands"});
    peer.writeInput("send --to vtsc.test.self --repeat 20 t.ping '<n/>'\n");
    EXPECT_TRUE(peer.waitForOutput("name=\"kestrel.SuiteMessage.t.pong\"", 10s, 20))
        << peer.output();
    EXPECT_EQ(replies.load(), 20);
}

// The forwarder owns the name and the router name of its id, as a Trellis
// instance does.
TEST_F(KestrelPeerTest, ForwardReachesTheServiceWithTheOriginalSender) {
    // The id joined below equals this value, which makes this process the service and lets it take
    // forwards.
    setenv("KESTREL_SERVICE_APP_ID", "vtsc.test.service", 1);
    ASSERT_EQ(join("vtsc.test.service"), 0);
    std::string output;
    ASSERT_EQ(pythonClient({"--own", "vtsc.test.second", "--own-router", "vtsc.test.second",
                            "--claim", "vtsc.test.second", "--forward-origin", "vtsc.test.origin",
                            "--version", "4.2", "--to", "vtsc.test.service", "--name",
                            "kestrel.SuiteMessage.t.fwd", "--payload", "<f/>"},
                           &output),
              0)
        << output;
    ASSERT_TRUE(Inbox::waitFor(1));
    const Arrival arrival = Inbox::arrivals().front();
    EXPECT_EQ(arrival.name, u"kestrel.SuiteMessage.t.fwd");
    EXPECT_EQ(arrival.payload, std::optional<std::u16string>(u"<f/>"));
    // The callback sees the origin, not vtsc.test.second, which only passed the message on.
    EXPECT_EQ(arrival.peerAppID, "vtsc.test.origin");
    EXPECT_EQ(arrival.peerAppVersion, "4.2");
    // The client passed no such option; a forwarded message arrives with the flag set.
    EXPECT_EQ(arrival.skipServiceForward, 1);
}

TEST_F(KestrelPeerTest, ForwardsAreRefusedFromNonParticipantsAndByNonServices) {
    setenv("KESTREL_SERVICE_APP_ID", "vtsc.test.service", 1);
    ASSERT_EQ(join("vtsc.test.service"), 0);
    std::string output;
    EXPECT_EQ(pythonClient({"--claim", "vtsc.test.second", "--forward-origin", "vtsc.test.origin",
                            "--to", "vtsc.test.service", "--name", "kestrel.SuiteMessage.t"},
                           &output),
              1)
        << output;
    // Closing and joining again lets the new service id take effect while the participant keeps
    // its own id, so it is no longer the service.
    closeKestrel();
    setenv("KESTREL_SERVICE_APP_ID", "vtsc.test.elsewhere", 1);
    ASSERT_EQ(join("vtsc.test.service"), 0);
    EXPECT_EQ(pythonClient({"--own", "vtsc.test.second", "--claim", "vtsc.test.second",
                            "--forward-origin", "vtsc.test.origin", "--to", "vtsc.test.service",
                            "--name", "kestrel.SuiteMessage.t"},
                           &output),
              1)
        << output;
    EXPECT_EQ(Inbox::count(), 0u);
    // Exactly one: the first client was refused for a different reason, as this participant was
    // the service then.
    EXPECT_EQ(RecordingLog::countContaining(u"this participant is not the service"), 1u)
        << RecordingLog::describe();
    // Without a running service a forward has nowhere to go.
    EXPECT_EQ(send(u"kestrel.SuiteMessage.ForwardMessageToService+x", nullptr, "vtsc.test.origin"),
              kNoPeer);
}

TEST_F(KestrelPeerTest, AnEmptyPeerReachesEveryOtherParticipant) {
    ASSERT_EQ(join("vtsc.test.self"), 0);
    auto& first = listener("vtsc.test.first");
    auto& second = listener("vtsc.test.second");
    ASSERT_EQ(send(u"kestrel.SuiteMessage.t.all", u"<all/>", ""), kSent);
    ASSERT_EQ(send(u"kestrel.SuiteMessage.t.all", u"<null-peer/>", nullptr), kSent);
    // Each listener must print two lines, one for the empty peer and one for the null peer.
    for (auto* peer : {&first, &second}) {
        EXPECT_TRUE(peer->waitForOutput("from=\"vtsc.test.self\"", 5s, 2)) << peer->output();
    }
    // An absence can't be waited for, so the pause gives a stray copy time to arrive.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(Inbox::count(), 0u);  // not back to the sender
}

TEST_F(KestrelPeerTest, CloseWhileMessagesArriveJoinsAndReleasesTheName) {
    ASSERT_EQ(join("vtsc.test.self"), 0);
    // Slows the callback so that messages are still coming in at the close. At 1 ms each, 5000
    // take at least 5 s one after another, so a close that worked through them all would miss the
    // 3 s limit below.
    Inbox::setReaction([](const KestrelMessage&) { std::this_thread::sleep_for(1ms); });
    auto& flood = tool({"--app-id", "vtsc.test.flood", "send", "--to", "vtsc.test.self", "--repeat",
                        "5000", "t.f"});
    ASSERT_TRUE(Inbox::waitFor(50, 10s));
    const auto start = std::chrono::steady_clock::now();
    closeKestrel();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    // Taken after closeKestrel returned: from here on the callback may not run again, neither
    // during the pause nor by the time the flood has ended.
    const std::size_t atClose = Inbox::count();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(Inbox::count(), atClose);
    EXPECT_EQ(isAppRunning("vtsc.test.self"), 0);
    // Any exit status passes, since sends made after the close may fail; what matters is that the
    // process ends.
    EXPECT_GE(flood.wait(60s), 0) << "the sender must not hang";
    EXPECT_EQ(Inbox::count(), atClose);
}

TEST_F(KestrelPeerTest, RunningStateAndProcessIdComeFromTheBus) {
    auto& peer = listener("vtsc.test.peer");
    // Without joining: a connection of its own for the call.
    EXPECT_EQ(isAppRunning("vtsc.test.peer"), 1);
    EXPECT_EQ(getProcessId("vtsc.test.peer"), peer.pid());
    // The same questions again, now that this process has joined, must get the same answers.
    ASSERT_EQ(join("vtsc.test.self"), 0);
    EXPECT_EQ(isAppRunning("vtsc.test.peer"), 1);
    EXPECT_EQ(getProcessId("vtsc.test.peer"), peer.pid());
    EXPECT_EQ(getProcessId("vtsc.test.self"), getpid());
    EXPECT_EQ(isAppRunning("vtsc.test.absent"), 0);
    EXPECT_EQ(getProcessId("vtsc.test.absent"), 0);
    EXPECT_EQ(isAppRunning(nullptr), 0);
    EXPECT_EQ(getProcessId(nullptr), 0);
    peer.stop();
    // The name may outlive the process briefly, so this polls; once it is gone, the process id
    // must read 0 at once.
    EXPECT_TRUE(eventually([] { return isAppRunning("vtsc.test.peer") == 0; }));
    EXPECT_EQ(getProcessId("vtsc.test.peer"), 0);
}

// The python3-dbus client run as user nobody, owning the id it claims.
TEST_F(KestrelPeerTest, RefusesAPeerThatRunsAsAnotherUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
    // Comes before join, so that the participant connects to the bus that the other user's client
    // will use.
    useSharedBus();
    ASSERT_EQ(join("vtsc.test.self"), 0);
    const pid_t child =
        pythonClientAsNobody({"--own", "vtsc.test.foreign", "--claim", "vtsc.test.foreign", "--to",
                              "vtsc.test.self", "--name", "kestrel.SuiteMessage.t"});
    // Must stop the test on failure: waitpid with 0 or -1 would wait for other children instead of
    // this one.
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << "1: refused; 0: accepted; 3, 4, 2: could not start";
    EXPECT_EQ(Inbox::count(), 0u);
    // 65534 is the usual user id of nobody on Linux. The client owns the id it claims, so its user
    // is what gets it refused.
    EXPECT_EQ(RecordingLog::countContaining(u"runs as user 65534"), 1u) << RecordingLog::describe();
}

}  // namespace
}  // namespace kestrel::test
