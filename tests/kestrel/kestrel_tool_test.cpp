// The kestrel tool as scripts use it, on a private bus with this test
// process as one participant: exit statuses that answer the question, the
// option spellings and usage errors, the two version options, `monitor`
// printing the traffic with application ids, filtered, timed and as JSON,
// `who` listing the participants (hostile and silent ones included), and
// `routes` and `explain` against python3-dbus stand-ins that serve Routes.
#include <signal.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "kestrel/send_result.h"
#include "kestrel/settings.h"
#include "tests/kestrel/kestrel_peer_fixture.h"
#include "util/utf8_codec.h"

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
    // The wait comes before the two reads, so the result holds what the tool printed up to its
    // exit. A tool that hangs costs at most the 20 s given here.
    ToolRun runTool(const std::vector<std::string>& arguments) {
        ChildProcess& process = tool(arguments);
        const int status = process.wait(20s);
        return {status, process.output(), process.errors()};
    }

    // A `kestrel monitor` that watches the bus already.
    ChildProcess& monitor(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> arguments{"monitor"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        ChildProcess& process = tool(arguments);
        // The ready notice is looked for on standard error, which leaves standard output to the
        // traffic lines that tests compare as a whole. Returning earlier would let a test send
        // messages that the monitor is not yet watching for.
        EXPECT_TRUE(
            eventually([&] { return process.errors().find("monitoring") != std::string::npos; },
                       10s))
            << process.errors();
        return process;
    }

    // The python3-dbus stand-in participant, serving once it said so.
    ChildProcess& standIn(const std::vector<std::string>& arguments) {
        std::vector<std::string> argv{"/usr/bin/python3", ROUTE_PARTICIPANT};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        // Started directly because tool() would put the kestrel program in front of the arguments.
        // The process still joins the fixture's list, so it lives until tear-down, and the wait
        // below ensures that its names can be asked about when the caller goes on.
        auto process = ChildProcess::start(argv);
        EXPECT_NE(process, nullptr);
        processes.push_back(std::move(process));
        EXPECT_TRUE(processes.back()->waitForOutput("ready\n", 10s))
            << processes.back()->output() << processes.back()->errors();
        return *processes.back();
    }
};

// Splits at line breaks without adding an empty last line: "a\nb\n" and "a\nb" both give a and b,
// while an empty text gives no lines at all. Empty lines in the middle are kept.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const auto end = text.find('\n', at);
        // Without a further line break, end is npos and the length is a huge number, which substr
        // cuts off at the end of the text. The break below is then needed, since npos + 1 is 0 and
        // the loop would start over.
        lines.push_back(text.substr(at, end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return lines;
}

// The reverse of linesOf() for text that ends in a line break: the lines a and d give "a\nd\n",
// and no lines give an empty text.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

TEST_F(KestrelToolTest, ExitStatusesAnswerTheQuestion) {
    // Makes this process the participant that the "yes" rows ask about. It records messages but
    // never answers a feature request, so the row with --timeout 0.3 runs into its time-out.
    ASSERT_EQ(join("vtsc.test.self"), 0);
    // The statuses fall into four groups: 0 for yes or done, 1 for no, 2 for a command line that
    // cannot be used, and 3 when the question could not be put or got no answer. A null output
    // means that the text is not compared, as with a process id or the help.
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
        // All rows fail at the same source lines, so the trace is what tells which command line
        // was being run.
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        const ToolRun run = runTool(c.arguments);
        EXPECT_EQ(run.status, c.status) << run.output << run.errors;
        // An empty expected text is still compared: the row for "shout" demands that nothing
        // reaches standard output.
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
    // Status 1 rather than 3, because an answer did arrive and it said no. The table in the test
    // above has the 3 for a participant that stays silent.
    EXPECT_EQ(run.status, 1) << run.output << run.errors;
    EXPECT_NE(run.output.find("<status>failure</status>"), std::string::npos) << run.output;
}

TEST_F(KestrelToolTest, TheOldVersionFormStillSetsTheMessageVersionWithAWarning) {
    ASSERT_EQ(join("vtsc.test.self"), 0);
    for (const char* option : {"--version", "--app-version"}) {
        SCOPED_TRACE(option);
        // Without this the arrival from the first round would satisfy waitFor(1) in the second,
        // and front() would return the old message.
        Inbox::reset();
        const ToolRun run = runTool(
            {"--app-id", "vtsc.test.peer", option, "2.5", "send", "--to", "vtsc.test.self", "t"});
        EXPECT_EQ(run.status, 0) << run.errors;
        // Stops the test when nothing arrived, because front() on an empty list is undefined.
        ASSERT_TRUE(Inbox::waitFor(1));
        EXPECT_EQ(Inbox::arrivals().front().peerAppVersion, "2.5");
        const bool warned =
            run.errors.find(
                "kestrel: warning: --version V is the old spelling of --app-version V") !=
            std::string::npos;
        // Checks both directions: the old spelling must warn and the new one must not. On its own,
        // --version prints the tool's version instead, as the exit status table shows; here a
        // value and a command follow it.
        EXPECT_EQ(warned, std::string(option) == "--version") << run.errors;
    }
}

TEST_F(KestrelToolTest, MonitorPrintsEachMessageWithTheApplicationIDsOfBothEnds) {
    // Set before joining so that it is in place when the library starts. send() leaves the version
    // in its record empty, yet the Deliver and Broadcast lines below show 3.1. The SetUp of the
    // next test removes the variable again.
    setenv("KESTREL_APP_VERSION", "3.1", 1);
    ASSERT_EQ(join("vtsc.test.self"), 0);
    // Both ends are on the bus before the monitor starts, so it has to find the application ids of
    // participants it did not see arrive. The case of a later arrival follows further down.
    ChildProcess& peer = listener("vtsc.test.peer");
    ChildProcess& watcher = monitor();

    // The quotes and the line break in this payload must come out as \" and \n, which keeps a
    // message on one line of output. The next call covers two other forms: a null payload prints
    // as (null) without quotes, and an empty receiver prints as everyone.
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
    // The tool adds "kestrel.SuiteMessage." to t.two by itself, while send() in this test passes
    // the full name. skipServiceForward=1 ends the line because of --skip-forward; the Deliver
    // line expected earlier, sent with 0, has no such field.
    EXPECT_EQ(late.wait(10s), 0) << late.errors();
    EXPECT_TRUE(watcher.waitForOutput(
        "Deliver from=\"vtsc.test.late\" version=\"9\" to=\"vtsc.test.peer\" "
        "name=\"kestrel.SuiteMessage.t.two\" payload=\"x\" skipServiceForward=1\n",
        10s))
        << watcher.output();

    // A forward for the service and a request to come forward.
    listener(kDefaultServiceAppID);
    // The monitor takes this name apart: what follows the plus sign is shown as the name, t.three,
    // and the peer given to send() becomes the origin, while the receiver is the service. The
    // version is the empty one from the record, not 3.1.
    EXPECT_EQ(send(u"kestrel.SuiteMessage.ForwardMessageToService+t.three", u"<f/>",
                   "vtsc.test.origin"),
              kSent);
    EXPECT_TRUE(watcher.waitForOutput(
        "Forward from=\"vtsc.test.self\" to=\"vtsc.trellis.service\" "
        "origin=\"vtsc.test.origin\" version=\"\" name=\"t.three\" payload=\"<f/>\"\n",
        10s))
        << watcher.output();
    uint8_t focus = 1;
    // The peer is already running, so the call reaches it as an Activate request carrying the
    // command line, and 1 is the expected result.
    EXPECT_EQ(launchApp("vtsc.test.peer", &focus, "--page 2"), 1);
    EXPECT_TRUE(watcher.waitForOutput(
        "Activate from=\"vtsc.test.self\" to=\"vtsc.test.peer\" commandLine=\"--page 2\"\n", 10s))
        << watcher.output();

    // A sender that claims an id it does not hold is pointed out.
    EXPECT_EQ(pythonClient({"--own", "vtsc.test.python", "--claim", "vtsc.test.self", "--to",
                            "vtsc.test.peer", "--name", "t.spoof", "--payload", "s"}),
              1);
    // The match stops at the colon because that starts a unique bus name, whose number differs
    // from run to run.
    EXPECT_TRUE(watcher.waitForOutput("name=\"t.spoof\" payload=\"s\" unverified-sender=\":", 10s))
        << watcher.output();
    // Exactly one mark in the whole output so far, which also shows that none of the honest
    // messages above was marked.
    EXPECT_EQ(trellis::test::countOf(watcher.output(), "unverified-sender"), 1u)
        << watcher.output();

    // This monitor was started without --count, so it needs a signal to end; SIGTERM must still
    // give status 0.
    kill(watcher.pid(), SIGTERM);
    EXPECT_EQ(watcher.wait(10s), 0);
}

TEST_F(KestrelToolTest, MonitorEndsAfterCountLines) {
    ASSERT_EQ(join("vtsc.test.self"), 0);
    // The --timeout of 20 s is longer than the 10 s wait below, so a clean exit within that wait
    // comes from the count and not from the time limit.
    ChildProcess& watcher = tool({"monitor", "--count", "2", "--timeout", "20"});
    ASSERT_TRUE(
        eventually([&] { return watcher.errors().find("monitoring") != std::string::npos; }, 10s));
    // One message more than the count: the third must not show up, and the count of exactly 2
    // below checks that.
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
    // Rows are ordered by application id, and each entry is just the start of its row. The second
    // column begins two spaces after the longest id: vtsc.trellis.service has 20 characters and
    // gets 2 spaces, vtsc.test.peer has 14 and gets 8. The tool's own process has no row, although
    // it is on the bus while it asks.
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
    // rfind with position 0 can match at the start and nowhere else, so a result of 0 means that
    // the line begins with the expected text.
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].rfind(expected[i], 0), 0u) << run.output;
    EXPECT_NE(lines[1].find("  -  "), std::string::npos) << run.output;
    // In a bus name the dots of an application id are written as _2e, the hexadecimal code of a
    // dot, so vtsc.test.peer turns into vtsc_2etest_2epeer. The dash checked above stands in the
    // role column of a participant that is not the service.
    EXPECT_NE(lines[1].find("com.veltrix.Kestrel.App.vtsc_2etest_2epeer"), std::string::npos)
        << run.output;
    EXPECT_NE(lines[3].find("  service  com.veltrix.Kestrel.App.vtsc_2etrellis_2eservice"),
              std::string::npos)
        << run.output;
}

// A usage error is one line naming the option or word, then getopt's
// pointer to --help, on standard error; nothing on standard output; exit 2.
TEST_F(KestrelToolTest, AUsageErrorIsOneLineAndThePointerToHelp) {
    // Most rows cover one way for parsing to fail. In "-jx" the j is accepted and the x is named;
    // "--app" could be short for two options, so both are listed; the last row passes no arguments
    // at all.
    const struct {
        std::vector<std::string> arguments;
        const char* error;
    } cases[] = {
        {{"--loud", "who"}, "unrecognized option '--loud'"},
        {{"monitor", "--kind=deliver,shout"},
         "option '--kind' needs deliver, broadcast, forward or activate, not 'deliver,shout'"},
        {{"monitor", "-jx"}, "invalid option -- 'x'"},
        {{"send", "--to"}, "option '--to' requires an argument"},
        {{"send", "--raw=1", "t"}, "option '--raw' doesn't allow an argument"},
        {{"--app", "x", "who"},
         "option '--app' is ambiguous; possibilities: '--app-id' '--app-version'"},
        {{"routes", "a", "b"}, "wrong number of arguments for routes"},
        {{"quit"}, "unknown command 'quit'"},
        {{}, "no command given"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        const ToolRun run = runTool(c.arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.output, "");
        // Compared as a whole, so an extra line such as a log record would fail the test as well
        // as a changed wording.
        EXPECT_EQ(run.errors, std::string("kestrel: ") + c.error +
                                  "\nTry 'kestrel --help' for more information.\n");
    }
}

// Each group: spellings of one request, which must answer alike.
TEST_F(KestrelToolTest, EverySpellingOfARequestGetsTheSameAnswer) {
    ASSERT_EQ(join("vtsc.test.self"), 0);
    using Words = std::vector<std::string>;
    const struct {
        // The variations are option before or after the operand, short and long names, the
        // shortened --js, a value attached with an equals sign, and -- to end the options.
        std::vector<Words> spellings;
        int status;
        const char* output;  // null: the same as the first spelling's
    } groups[] = {
        {{{"running", "--json", "vtsc.test.self"},
          {"running", "-j", "vtsc.test.self"},
          {"running", "vtsc.test.self", "--json"},
          {"-v", "running", "--js", "--", "vtsc.test.self"}},
         0,
         "{\"appID\":\"vtsc.test.self\",\"running\":true}\n"},
        {{{"pid", "-j", "vtsc.test.absent"}, {"pid", "vtsc.test.absent", "--json"}},
         1,
         "{\"appID\":\"vtsc.test.absent\",\"pid\":0}\n"},
        {{{"send", "--to", "vtsc.test.self", "t.one"},
          {"send", "--to=vtsc.test.self", "t.one"},
          {"send", "t.one", "--to", "vtsc.test.self"},
          {"send", "--to", "vtsc.test.self", "--", "t.one"}},
         0,
         "sent \"kestrel.SuiteMessage.t.one\" to vtsc.test.self: result 0\n"},
        {{{"--help"}, {"-h"}, {"who", "--help"}, {"monitor", "-h"}}, 0, nullptr},
    };
    for (const auto& group : groups) {
        std::string first;
        for (const Words& spelling : group.spellings) {
            SCOPED_TRACE(::testing::PrintToString(spelling));
            const ToolRun run = runTool(spelling);
            EXPECT_EQ(run.status, group.status) << run.errors;
            EXPECT_EQ(run.errors, "");
            // The first spelling sets the text that the others must match. This matters for the
            // help group, whose expected output is null; the other groups compare with their own
            // fixed text.
            if (first.empty()) first = run.output;
            EXPECT_EQ(run.output, group.output != nullptr ? group.output : first);
        }
    }
}

// The library's INFO records ("Connected ...", "Disconnected ...") reached
// standard error for every command; below WARN they now need --verbose.
TEST_F(KestrelToolTest, TheLibrarysRecordsBelowWarnStayOffUnlessVerbose) {
    ASSERT_EQ(join("vtsc.test.self"), 0);
    // The same command is run twice and differs just in -v, so the difference on standard error
    // comes from that option.
    const ToolRun quiet = runTool({"send", "--to", "vtsc.test.self", "t"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.errors, "");
    const ToolRun verbose = runTool({"-v", "send", "--to", "vtsc.test.self", "t"});
    EXPECT_EQ(verbose.status, 0);
    // No --app-id was given, so the tool joins under its own id, vtsc.kestrel.tool, seen here in
    // its bus name form with _2e for each dot.
    EXPECT_NE(verbose.errors.find("kestrel log 30 KestrelEndpoint: Connected to the session bus as "
                                  "com.veltrix.Kestrel.App.vtsc_2ekestrel_2etool"),
              std::string::npos)
        << verbose.errors;
    EXPECT_NE(verbose.errors.find("Disconnected"), std::string::npos) << verbose.errors;
}

TEST_F(KestrelToolTest, MonitorFiltersByTypeSenderReceiverAndKindAndStampsTheTime) {
    ASSERT_EQ(join("vtsc.test.self"), 0);
    ChildProcess& peer = listener("vtsc.test.peer");
    // Taken before the monitors start, so it is a lower bound for the time stamps in the JSON
    // output. It is in microseconds of the system clock, the unit that timeUsec is compared in.
    const auto startUsec = std::chrono::duration_cast<std::chrono::microseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
    // Each monitor gets a count equal to the lines it should print, so it ends by itself once it
    // has them. If a filter drops too much, the monitor does not finish in time; if it lets too
    // much through, a wrong line takes a place. The filters name the type without the
    // "kestrel.SuiteMessage." prefix.
    ChildProcess& byType = monitor({"--time=none", "-c", "2", "vtsc.demo.PageTurned"});
    ChildProcess& byKind = monitor({"--time", "none", "--kind", "broadcast,activate", "-c2"});
    ChildProcess& bySender = monitor({"--time=none", "--from", "vtsc.test.late", "--count=1"});
    // Two conditions must hold together. Message b goes to the right receiver but has another
    // type, and c has a matching type but is a broadcast, which names no receiver, so a and d
    // remain.
    ChildProcess& byReceiver =
        monitor({"--time=none", "--to", "vtsc.test.peer", "-c", "2", "vtsc.demo.*"});
    ChildProcess& json = monitor({"-j", "-k", "deliver", "-c", "3"});
    ChildProcess& iso = monitor({"-c1"});
    ChildProcess& relative = monitor({"--time=relative", "-c1", "--kind=activate"});

    const std::string a =
        "Deliver from=\"vtsc.test.self\" version=\"\" to=\"vtsc.test.peer\" "
        "name=\"kestrel.SuiteMessage.vtsc.demo.PageTurned\" payload=\"<p/>\"";
    const std::string b =
        "Deliver from=\"vtsc.test.self\" version=\"\" to=\"vtsc.test.peer\" "
        "name=\"kestrel.SuiteMessage.other.Thing\" payload=(null)";
    const std::string c =
        "Broadcast from=\"vtsc.test.self\" version=\"\" to=everyone "
        "name=\"kestrel.SuiteMessage.vtsc.demo.Zoom\" payload=\"<z/>\"";
    const std::string d =
        "Deliver from=\"vtsc.test.late\" version=\"\" to=\"vtsc.test.peer\" "
        "name=\"kestrel.SuiteMessage.vtsc.demo.PageTurned\" payload=\"late\"";
    const std::string e =
        "Activate from=\"vtsc.test.self\" to=\"vtsc.test.peer\" commandLine=\"--page 2\"";

    ASSERT_EQ(send(u"kestrel.SuiteMessage.vtsc.demo.PageTurned", u"<p/>", "vtsc.test.peer"), kSent);
    ASSERT_EQ(send(u"kestrel.SuiteMessage.other.Thing", nullptr, "vtsc.test.peer"), kSent);
    ASSERT_EQ(send(u"kestrel.SuiteMessage.vtsc.demo.Zoom", u"<z/>", ""), kSent);
    // The sender started next is another process, so the order of c and d is settled by waiting
    // until the peer has seen c. The wait after it does the same for d before the Activate
    // request. The expected lists rely on the order a, b, c, d, e.
    ASSERT_TRUE(peer.waitForOutput("vtsc.demo.Zoom", 10s)) << peer.output();
    ChildProcess& late = tool({"--app-id", "vtsc.test.late", "send", "--to", "vtsc.test.peer",
                               "vtsc.demo.PageTurned", "late"});
    ASSERT_EQ(late.wait(10s), 0) << late.errors();
    ASSERT_TRUE(peer.waitForOutput("payload=\"late\"", 10s)) << peer.output();
    uint8_t focus = 1;
    EXPECT_EQ(launchApp("vtsc.test.peer", &focus, "--page 2"), 1);

    // Holds references because the monitors are owned by the fixture's list; the wait and the
    // reads below act on those same processes.
    const struct {
        ChildProcess& watcher;
        std::vector<std::string> lines;
    } expectations[] = {
        {byType, {a, d}},
        {byKind, {c, e}},
        {bySender, {d}},
        {byReceiver, {a, d}},
    };
    for (const auto& expectation : expectations) {
        EXPECT_EQ(expectation.watcher.wait(10s), 0) << expectation.watcher.errors();
        // The full output is compared: byKind, for example, must print c and e in that order with
        // nothing between them.
        EXPECT_EQ(expectation.watcher.output(), joined(expectation.lines));
    }

    // JSON: the time as text and in microseconds, then the line's fields.
    EXPECT_EQ(json.wait(10s), 0) << json.errors();
    // What must follow the time stamp for a, b and d, the three Deliver messages. The opening
    // brace is absent here because the expression below consumes it together with the two time
    // fields.
    const std::vector<std::string> rests{
        "\"kind\":\"Deliver\",\"from\":\"vtsc.test.self\",\"version\":\"\","
        "\"to\":\"vtsc.test.peer\",\"name\":\"kestrel.SuiteMessage.vtsc.demo.PageTurned\","
        "\"payload\":\"<p/>\",\"skipServiceForward\":false}",
        "\"kind\":\"Deliver\",\"from\":\"vtsc.test.self\",\"version\":\"\","
        "\"to\":\"vtsc.test.peer\",\"name\":\"kestrel.SuiteMessage.other.Thing\","
        "\"payload\":null,\"skipServiceForward\":false}",
        "\"kind\":\"Deliver\",\"from\":\"vtsc.test.late\",\"version\":\"\","
        "\"to\":\"vtsc.test.peer\",\"name\":\"kestrel.SuiteMessage.vtsc.demo.PageTurned\","
        "\"payload\":\"late\",\"skipServiceForward\":false}",
    };
    // Group 1 is the time in microseconds and group 2 is the rest of the line after the comma. The
    // date digits, six decimals and offset are checked for their form alone.
    const std::regex stamped(
        R"(\{"time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}[+-]\d\d:\d\d","timeUsec":(\d+),(.*))");
    const std::vector<std::string> lines = linesOf(json.output());
    ASSERT_EQ(lines.size(), rests.size()) << json.output();
    // Starts at the time taken before the monitors ran and then moves along with each line, so the
    // stamps must lie after the start and never go backwards. Equal stamps are accepted.
    long long previous = startUsec;
    for (std::size_t i = 0; i < rests.size(); ++i) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(lines[i], match, stamped)) << lines[i];
        const long long usec = std::stoll(match[1].str());
        EXPECT_GE(usec, previous);
        previous = usec;
        EXPECT_EQ(match[2].str(), rests[i]);
    }

    // Started with -c1 and no filter or --time, so it prints the first message, a, in the default
    // format with date and offset.
    EXPECT_EQ(iso.wait(10s), 0);
    // Line a is used as literal text, so a backslash is put before each character that is special
    // in an expression: "vtsc.test" becomes "vtsc\.test". In the replacement text $& stands for
    // the character that was found.
    EXPECT_TRUE(std::regex_match(
        iso.output(),
        std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}[+-]\d\d:\d\d )" +
                   std::regex_replace(a, std::regex(R"([.*+?^${}()|\[\]\\/])"), R"(\$&)") + "\n")))
        << iso.output();
    // The filter on activate makes this monitor skip the four earlier messages and print e,
    // stamped with a plus sign, seconds and six decimals.
    EXPECT_EQ(relative.wait(10s), 0);
    EXPECT_TRUE(std::regex_match(relative.output(), std::regex(R"(\+\d+\.\d{6} Activate .*\n)")))
        << relative.output();
}

TEST_F(KestrelToolTest, ListenWithJsonPrintsOneObjectALineAndSoDoItsCommands) {
    ASSERT_EQ(join("vtsc.test.self"), 0);
    // Uses tool() because the fixture's listener() waits for "listening as", whereas with --json
    // the ready notice is an object. The local variable also hides that method for the rest of the
    // test.
    ChildProcess& listener = tool({"--app-id", "vtsc.test.json", "listen", "--json", "--commands"});
    ASSERT_TRUE(
        listener.waitForOutput("{\"event\":\"listening\",\"appID\":\"vtsc.test.json\"}\n", 10s))
        << listener.output() << listener.errors();
    ASSERT_EQ(send(u"kestrel.SuiteMessage.t.j", u"<j/>\x1B", "vtsc.test.json"), kSent);
    ASSERT_TRUE(listener.waitForOutput("\"payload\":\"<j/>\\u001B\"}\n", 10s)) << listener.output();
    // Both commands go in with one write and are answered in order. The bad one comes last, so
    // once its error is seen the answer to the send is there too.
    listener.writeInput("send --to vtsc.test.self t.k\nbogus\n");
    ASSERT_TRUE(listener.waitForOutput("bad-command", 10s)) << listener.output();
    const std::vector<std::string> lines = linesOf(listener.output());
    ASSERT_EQ(lines.size(), 4u) << listener.output();
    EXPECT_TRUE(std::regex_match(
        lines[1],
        std::regex(R"(\{"event":"received","time":"[^"]+","timeUsec":\d+,)"
                   R"("name":"kestrel.SuiteMessage.t.j","from":"vtsc.test.self",)"
                   R"("version":"","skipServiceForward":false,"payload":"<j/>\\u001B"\})")))
        << lines[1];
    EXPECT_EQ(lines[2],
              "{\"event\":\"sent\",\"name\":\"kestrel.SuiteMessage.t.k\",\"to\":\"vtsc.test.self\","
              "\"result\":0,\"times\":1,\"failed\":0}");
    EXPECT_EQ(lines[3], "{\"event\":\"bad-command\",\"error\":\"unknown command 'bogus'\"}");
}

// Hostile names: 8-bit CSI, U+009B, ESC, invalid UTF-8 and a line break in
// the application id, owned by a client that never answers anything.
TEST_F(KestrelToolTest, WhoEscapesEveryNameAndAsksEveryoneAtOnce) {
    ChildProcess& peer = listener("vtsc.test.peer");
    // An underscore and two hexadecimal digits stand for one byte of the id: _9b alone is invalid
    // UTF-8, _c2_9b is U+009B, _1b_5b is the escape character and an opening bracket, _ff_fe are
    // two invalid bytes, and _0a is a line break.
    standIn({"--silent", "--own-name", "com.veltrix.Kestrel.App._9b2J_9b31m", "--own-name",
             "com.veltrix.Kestrel.App._c2_9b31mred", "--own-name",
             "com.veltrix.Kestrel.App._1b_5b2J", "--own-name", "com.veltrix.Kestrel.App.bad_ff_fe",
             "--own-name", "com.veltrix.Kestrel.App.new_0aline"});
    const auto started = std::chrono::steady_clock::now();
    const ToolRun run = runTool({"who"});
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(run.status, 0) << run.errors;
    // Five silent participants cost one time-out (1 s), not five.
    EXPECT_LT(took, 2500ms);
    EXPECT_TRUE(trellis::isWellFormed(run.output));
    EXPECT_EQ(run.output.find('\x1B'), std::string::npos);
    // C2 9B is the UTF-8 form of U+009B, which some terminals obey as the start of a control
    // sequence, just like the escape character checked above.
    EXPECT_EQ(run.output.find("\xC2\x9B"), std::string::npos);
    const std::vector<std::string> lines = linesOf(run.output);
    ASSERT_EQ(lines.size(), 7u) << run.output;  // the heading and six rows
    // The rows follow the bytes of the decoded ids: 1B, then the letters b, n and v, then 9B, then
    // C2. Each invalid byte is shown as U+FFFD, written EF BF BD here, so _ff_fe gives two of
    // them. The literals are split after BD because the digits that follow would otherwise be read
    // as part of the hexadecimal escape.
    const std::vector<std::string> starts{
        "APPLICATION ID",
        "\"\\x1B[2J\"",
        "\"bad\xEF\xBF\xBD\xEF\xBF\xBD\"",
        "\"new\\nline\"",
        "vtsc.test.peer ",
        "\"\xEF\xBF\xBD"
        "2J\xEF\xBF\xBD"
        "31m\"",
        "\"\\u009B31mred\"",
    };
    for (std::size_t i = 0; i < starts.size(); ++i) {
        EXPECT_EQ(lines[i].rfind(starts[i], 0), 0u) << lines[i];
        // Row 0 is the heading and row 4 is the real listener, which does answer. The other five
        // belong to the silent client, so their role is unknown and shows as a question mark.
        if (i > 0 && i != 4) {
            EXPECT_NE(lines[i].find("  ?  "), std::string::npos) << lines[i];
        }
    }
    EXPECT_NE(lines[4].find(std::to_string(peer.pid()) + "  -  "), std::string::npos) << lines[4];

    const ToolRun json = runTool({"who", "--json"});
    EXPECT_EQ(json.status, 0);
    EXPECT_NE(json.output.find(
                  "{\"applicationID\":\"vtsc.test.peer\",\"pid\":" + std::to_string(peer.pid()) +
                  ",\"role\":\"-\",\"busName\":"
                  "\"com.veltrix.Kestrel.App.vtsc_2etest_2epeer\"}\n"),
              std::string::npos)
        << json.output;
    EXPECT_NE(json.output.find("{\"applicationID\":\"\\u009b31mred\",\"pid\":"), std::string::npos)
        << json.output;
    EXPECT_TRUE(trellis::isWellFormed(json.output));
}

// The client side of the route-table view, against stand-ins that serve
// Routes as the participants' interface describes it, and a real
// participant of the library, which is no Trellis instance.
TEST_F(KestrelToolTest, RoutesAndExplainShowWhereATypeGoes) {
    listener("vtsc.test.peer");
    standIn({"--app-id", kDefaultServiceAppID, "--service", "--router", "--routes",
             R"([["t.app",[],[["vtsc.demo.viewer","2"]]],)"
             R"(["t.both",[["notes.applet","1.0","i1",true]],[["vtsc.demo.pen","1.5"]]]])"});
    standIn({"--app-id", "vtsc.trellis.second", "--router", "--routes",
             R"([["t.local",[],[["vtsc.c","1"]]]])"});
    // The two error names must lead to different results below: AccessDenied is a question that
    // failed, status 3, while NotSupported means a participant without route tables, status 1, the
    // same answer as for the real listener.
    standIn({"--app-id", "vtsc.test.denied", "--router", "--error",
             "org.freedesktop.DBus.Error.AccessDenied"});
    standIn({"--app-id", "vtsc.test.plain", "--error", "org.freedesktop.DBus.Error.NotSupported"});
    // Applications have no instance or main thread, so those cells hold a dash. A type with
    // receivers of both sorts takes one row for each, the applet first.
    const std::string table =
        "TYPE    RECEIVER     ID                VERSION  INSTANCE  MAIN THREAD\n"
        "t.app   application  vtsc.demo.viewer  2        -         -\n"
        "t.both  applet       notes.applet      1.0      i1        yes\n"
        "t.both  application  vtsc.demo.pen     1.5      -         -\n";
    // The environment is given to the child alone, which lets one row make vtsc.trellis.second the
    // service for its run without touching the others. In the explain rows, t.app is unknown to
    // vtsc.trellis.second, so it is handed on to the default service, which has one application
    // for it.
    const struct {
        std::vector<std::string> arguments;
        std::map<std::string, std::string> environment;
        int status;
        std::string output;  // the whole output, or its first line when it ends in "..."
        std::string errors;
    } cases[] = {
        {{"routes"}, {}, 0, table, ""},
        {{"routes", "t.b*", "--json"},
         {},
         0,
         "{\"applicationID\":\"vtsc.trellis.service\",\"isService\":true,\"isRouter\":true,"
         "\"routes\":[{\"type\":\"t.both\",\"applets\":[{\"targetID\":\"notes.applet\","
         "\"targetVersion\":\"1.0\",\"targetInstance\":\"i1\",\"mainThread\":true}],"
         "\"applications\":[{\"appID\":\"vtsc.demo.pen\",\"appVersion\":\"1.5\"}]}]}\n",
         ""},
        {{"routes"},
         {{"KESTREL_SERVICE_APP_ID", "vtsc.trellis.second"}},
         0,
         "TYPE     RECEIVER     ID      VERSION  INSTANCE  MAIN THREAD\n"
         "t.local  application  vtsc.c  1        -         -\n",
         ""},
        {{"routes", "--to=vtsc.trellis.second", "t.none"},
         {},
         1,
         "TYPE  RECEIVER  ID  VERSION  INSTANCE  MAIN THREAD\n",
         ""},
        {{"routes", "--to", "vtsc.test.denied"},
         {},
         3,
         "",
         "kestrel: cannot ask vtsc.test.denied for its routes: "
         "org.freedesktop.DBus.Error.AccessDenied: refused by the stand-in\n"},
        {{"routes", "--to", "vtsc.test.plain"},
         {},
         1,
         "",
         "kestrel: vtsc.test.plain is not a Trellis instance: it has no route tables\n"},
        {{"routes", "--to", "vtsc.test.peer"},
         {},
         1,
         "",
         "kestrel: vtsc.test.peer is not a Trellis instance: it has no route tables\n"},
        {{"routes", "--to", "vtsc.test.absent"},
         {},
         3,
         "",
         "kestrel: cannot ask vtsc.test.absent for its routes: nobody owns "
         "com.veltrix.Kestrel.App.vtsc_2etest_2eabsent\n"},
        {{"explain", "t.both"},
         {},
         0,
         "t.both sent to vtsc.trellis.service: delivered to 1 host applet and 1 external "
         "application...",
         ""},
        {{"explain", "--to", "vtsc.trellis.second", "t.app"},
         {},
         0,
         "t.app sent to vtsc.trellis.second: handed on to the service vtsc.trellis.service, "
         "delivered there to 1 external application...",
         ""},
        {{"--app-id", "ZHUB", "explain", "--to=vtsc.trellis.second", "t.app"},
         {},
         1,
         "t.app sent to vtsc.trellis.second: dropped: nobody registered for it...",
         ""},
        {{"explain", "--to", "vtsc.test.peer", "t.app"},
         {},
         0,
         "t.app sent to vtsc.test.peer: received by it...",
         ""},
        {{"explain", "--to", "vtsc.test.absent", "t.app"},
         {},
         3,
         "t.app sent to vtsc.test.absent: not sent\n"
         "  nobody runs as vtsc.test.absent: the message is not sent (result 2)\n",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        // Calls tool() rather than runTool() because the latter cannot pass an environment.
        ChildProcess& process = tool(c.arguments, c.environment);
        const int status = process.wait(20s);
        EXPECT_EQ(status, c.status) << process.errors();
        const std::string ellipsis = "...";
        // An expected text ending in three dots is checked against the first line alone, without
        // the dots, which leaves the detail lines that explain prints after it open. The rest are
        // compared in full.
        if (c.output.size() > 3 && c.output.compare(c.output.size() - 3, 3, ellipsis) == 0) {
            EXPECT_EQ(linesOf(process.output())[0], c.output.substr(0, c.output.size() - 3))
                << process.output();
        } else {
            EXPECT_EQ(process.output(), c.output);
        }
        // Applies to each row, so an empty text means that nothing may appear on standard error.
        EXPECT_EQ(process.errors(), c.errors);
    }
}

// What bash offers: the live application ids after --to and --from.
TEST_F(KestrelToolTest, CompletionOffersTheApplicationIDsOnTheBus) {
    ASSERT_EQ(join("vtsc.test.self"), 0);
    listener("vtsc.test.peer");
    // The last word is the one being completed. Bash treats an equals sign as a word of its own,
    // which is why "--to=vtsc.test.s" is given as three words. With "deliver,b" the finished part
    // of the list has to stay in front of the offer.
    const struct {
        std::vector<std::string> words;
        const char* offered;
    } cases[] = {
        {{KESTREL_TOOL, "monitor", "--to", ""}, "vtsc.test.peer\nvtsc.test.self\n"},
        {{KESTREL_TOOL, "monitor", "--from", "vtsc.test.p"}, "vtsc.test.peer\n"},
        {{KESTREL_TOOL, "send", "--to", "=", "vtsc.test.s"}, "vtsc.test.self\n"},
        {{KESTREL_TOOL, "monitor", "--time", "="}, "iso\nrelative\nnone\n"},
        {{KESTREL_TOOL, "monitor", "--kind", "deliver,b"}, "deliver,broadcast\n"},
        {{KESTREL_TOOL, "ro"}, "routes\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        std::string array;
        // The single quotes keep an empty last word as an element of the array; without them it
        // would vanish and the word before it would be completed. The words in the table must not
        // contain a single quote themselves.
        for (const std::string& word : c.words) array += " '" + word + "'";
        ChildProcess& bash = *[&]() -> ChildProcess* {
            // The word "bash" fills $0, so the path of the completion script arrives as $1.
            // COMP_CWORD is the index of the last word: with four words it is 3. The script's
            // function leaves its offers in COMPREPLY, and printf writes them one to a line.
            auto process =
                ChildProcess::start({"/bin/bash", "--norc", "-c",
                                     "source \"$1\"; COMP_WORDS=(" + array +
                                         "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _kestrel; "
                                         "printf '%s\\n' \"${COMPREPLY[@]}\"",
                                     "bash", KESTREL_COMPLETION});
            processes.push_back(std::move(process));
            // The list owns the process from here on, so the reference bound outside stays valid
            // until tear-down.
            return processes.back().get();
        }();
        EXPECT_EQ(bash.wait(10s), 0) << bash.errors();
        // The comparison includes the order: application ids come sorted, while the time formats
        // come as iso, relative, none.
        EXPECT_EQ(bash.output(), c.offered);
    }
}

}  // namespace
}  // namespace kestrel::test
