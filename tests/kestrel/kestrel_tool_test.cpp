// The kestrel tool as scripts use it, on a private bus with this test
// process as one participant: exit statuses that answer the question, the
// two version options, `monitor` printing the traffic with application ids,
// and `who` listing the participants.
#include <signal.h>

#include <string>
#include <vector>

#include "kestrel/send_result.h"
#include "kestrel/settings.h"
#include "tests/kestrel/kestrel_peer_fixture.h"

namespace kestrel::test {
namespace {

using trellis::test::ChildProcess;

struct ToolRun {
    int status;
    std::string output;
    std::string errors;
};

class KestrelToolTest : public KestrelPeerTest {
protected:
    ToolRun runTool(const std::vector<std::string>& arguments) {
        ChildProcess& process = tool(arguments);
        const int status = process.wait(20s);
        return {status, process.output(), process.errors()};
    }

    // A `kestrel monitor` that watches the bus already.
    ChildProcess& monitor() {
        ChildProcess& process = tool({"monitor"});
        EXPECT_TRUE(
            eventually([&] { return process.errors().find("monitoring") != std::string::npos; },
                       10s))
            << process.errors();
        return process;
    }
};

TEST_F(KestrelToolTest, ExitStatusesAnswerTheQuestion) {
    ASSERT_EQ(join("vtsc.test.self"), 0);
    const struct {
        std::vector<std::string> arguments;
        int status;
        const char* output;
    } cases[] = {
        {{"running", "vtsc.test.self"}, 0, "1\n"},
        {{"running", "vtsc.test.absent"}, 1, "0\n"},
        {{"pid", "vtsc.test.self"}, 0, nullptr},
        {{"pid", "vtsc.test.absent"}, 1, "0\n"},
        {{"installed", "vtsc.test.absent"}, 1, "0\n"},
        {{"path", "vtsc.test.absent"}, 1, "\n"},
        {{"launch", "vtsc.test.absent"}, 1, "0\n"},
        {{"send", "--to", "vtsc.test.self", "t.one"}, 0, nullptr},
        {{"send", "--to", "vtsc.test.absent", "t.one"}, 1, nullptr},
        {{"feature", "--to", "vtsc.test.absent", "missingfontwf"}, 3, nullptr},  // nobody to ask
        {{"feature", "--to", "vtsc.test.self", "--timeout", "0.3", "missingfontwf"},
         3,
         nullptr},                                          // no answer
        {{"--app-id", "vtsc.test.self", "listen"}, 3, ""},  // the id is taken: cannot join
        {{"shout"}, 2, ""},
        {{"running"}, 2, ""},
        {{"--version"}, 0, "kestrel " TRELLIS_VERSION "\n"},
        {{"--help"}, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        const ToolRun run = runTool(c.arguments);
        EXPECT_EQ(run.status, c.status) << run.output << run.errors;
        if (c.output != nullptr) {
            EXPECT_EQ(run.output, c.output);
        }
    }
}

// An answerer that says "failure" makes `feature` fail; the library's own
// peers answer every feature this way.
TEST_F(KestrelToolTest, AFailureAnswerToAFeatureRequestIsAFailedExit) {
    listener("vtsc.test.answerer", {"--answer-features"});
    const ToolRun run =
        runTool({"--app-id", "vtsc.test.asker", "feature", "--to", "vtsc.test.answerer", "x"});
    EXPECT_EQ(run.status, 1) << run.output << run.errors;
    EXPECT_NE(run.output.find("<status>failure</status>"), std::string::npos) << run.output;
}

TEST_F(KestrelToolTest, TheOldVersionFormStillSetsTheMessageVersionWithAWarning) {
    ASSERT_EQ(join("vtsc.test.self"), 0);
    for (const char* option : {"--version", "--app-version"}) {
        SCOPED_TRACE(option);
        Inbox::reset();
        const ToolRun run = runTool(
            {"--app-id", "vtsc.test.peer", option, "2.5", "send", "--to", "vtsc.test.self", "t"});
        EXPECT_EQ(run.status, 0) << run.errors;
        ASSERT_TRUE(Inbox::waitFor(1));
        EXPECT_EQ(Inbox::arrivals().front().peerAppVersion, "2.5");
        const bool warned =
            run.errors.find(
                "kestrel: warning: --version V is the old spelling of --app-version V") !=
            std::string::npos;
        EXPECT_EQ(warned, std::string(option) == "--version") << run.errors;
    }
}

TEST_F(KestrelToolTest, MonitorPrintsEachMessageWithTheApplicationIDsOfBothEnds) {
    setenv("KESTREL_APP_VERSION", "3.1", 1);
    ASSERT_EQ(join("vtsc.test.self"), 0);
    ChildProcess& peer = listener("vtsc.test.peer");
    ChildProcess& watcher = monitor();

    ASSERT_EQ(send(u"kestrel.SuiteMessage.t.one", u"<a x=\"1\"/>\n", "vtsc.test.peer"), kSent);
    ASSERT_EQ(send(u"kestrel.SuiteMessage.t.all", nullptr, ""), kSent);
    ASSERT_TRUE(peer.waitForOutput("t.all", 10s)) << peer.output();
    EXPECT_TRUE(watcher.waitForOutput(
        "Deliver from=\"vtsc.test.self\" version=\"3.1\" to=\"vtsc.test.peer\" "
        "name=\"kestrel.SuiteMessage.t.one\" payload=\"<a x=\\\"1\\\"/>\\n\"\n",
        10s))
        << watcher.output();
    EXPECT_TRUE(
        watcher.waitForOutput("Broadcast from=\"vtsc.test.self\" version=\"3.1\" to=everyone "
                              "name=\"kestrel.SuiteMessage.t.all\" payload=(null)\n",
                              10s))
        << watcher.output();

    // A peer that joined after the monitor started is named too.
    ChildProcess& late = tool({"--app-id", "vtsc.test.late", "--app-version", "9", "send", "--to",
                               "vtsc.test.peer", "--skip-forward", "t.two", "x"});
    EXPECT_EQ(late.wait(10s), 0) << late.errors();
    EXPECT_TRUE(watcher.waitForOutput(
        "Deliver from=\"vtsc.test.late\" version=\"9\" to=\"vtsc.test.peer\" "
        "name=\"kestrel.SuiteMessage.t.two\" payload=\"x\" skipServiceForward=1\n",
        10s))
        << watcher.output();

    // A forward for the service and a request to come forward.
    listener(kDefaultServiceAppID);
    EXPECT_EQ(send(u"kestrel.SuiteMessage.ForwardMessageToService+t.three", u"<f/>",
                   "vtsc.test.origin"),
              kSent);
    EXPECT_TRUE(watcher.waitForOutput(
        "Forward from=\"vtsc.test.self\" to=\"vtsc.trellis.service\" "
        "origin=\"vtsc.test.origin\" version=\"\" name=\"t.three\" payload=\"<f/>\"\n",
        10s))
        << watcher.output();
    uint8_t focus = 1;
    EXPECT_EQ(launchApp("vtsc.test.peer", &focus, "--page 2"), 1);
    EXPECT_TRUE(watcher.waitForOutput(
        "Activate from=\"vtsc.test.self\" to=\"vtsc.test.peer\" commandLine=\"--page 2\"\n", 10s))
        << watcher.output();

    // A sender that claims an id it does not hold is pointed out.
    EXPECT_EQ(pythonClient({"--own", "vtsc.test.python", "--claim", "vtsc.test.self", "--to",
                            "vtsc.test.peer", "--name", "t.spoof", "--payload", "s"}),
              1);
    EXPECT_TRUE(watcher.waitForOutput("name=\"t.spoof\" payload=\"s\" unverified-sender=\":", 10s))
        << watcher.output();
    EXPECT_EQ(trellis::test::countOf(watcher.output(), "unverified-sender"), 1u)
        << watcher.output();

    kill(watcher.pid(), SIGTERM);
    EXPECT_EQ(watcher.wait(10s), 0);
}

TEST_F(KestrelToolTest, MonitorEndsAfterCountLines) {
    ASSERT_EQ(join("vtsc.test.self"), 0);
    ChildProcess& watcher = tool({"monitor", "--count", "2", "--timeout", "20"});
    ASSERT_TRUE(
        eventually([&] { return watcher.errors().find("monitoring") != std::string::npos; }, 10s));
    for (int i = 0; i < 3; ++i) send(u"kestrel.SuiteMessage.t", u"", "");
    EXPECT_EQ(watcher.wait(10s), 0) << watcher.errors();
    EXPECT_EQ(trellis::test::countOf(watcher.output(), "Broadcast "), 2u) << watcher.output();
}

TEST_F(KestrelToolTest, WhoListsEveryParticipantWithItsProcessAndMarksTheService) {
    ASSERT_EQ(join("vtsc.test.self"), 0);
    ChildProcess& peer = listener("vtsc.test.peer");
    ChildProcess& service = listener(kDefaultServiceAppID);
    const ToolRun run = runTool({"who"});
    EXPECT_EQ(run.status, 0) << run.errors;
    const std::vector<std::string> expected{
        "APPLICATION ID        PID",
        "vtsc.test.peer        " + std::to_string(peer.pid()),
        "vtsc.test.self        " + std::to_string(getpid()),
        "vtsc.trellis.service  " + std::to_string(service.pid()),
    };
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < run.output.size();) {
        const auto end = run.output.find('\n', at);
        lines.push_back(run.output.substr(at, end - at));
        at = end + 1;
    }
    ASSERT_EQ(lines.size(), expected.size()) << run.output;
    EXPECT_NE(lines[0].find(" ROLE "), std::string::npos) << run.output;
    EXPECT_NE(lines[0].find(" BUS NAME"), std::string::npos) << run.output;
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].rfind(expected[i], 0), 0u) << run.output;
    EXPECT_NE(lines[1].find("  -  "), std::string::npos) << run.output;
    EXPECT_NE(lines[1].find("com.veltrix.Kestrel.App.vtsc_2etest_2epeer"), std::string::npos)
        << run.output;
    EXPECT_NE(lines[3].find("  service  com.veltrix.Kestrel.App.vtsc_2etrellis_2eservice"),
              std::string::npos)
        << run.output;
}

}  // namespace
}  // namespace kestrel::test
