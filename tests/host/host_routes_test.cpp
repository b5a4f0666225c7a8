// The route tables of trellis-host's Trellis instances as their Routes method
// shows them, on a private bus with the real libTrellis.so and
// libKestrelWrapper.so: host applets registered through the host's commands,
// external applications through kestrel register, read back with the
// python3-dbus client and busctl; the roles; a plain participant's
// NotSupported; another user's AccessDenied; answers while the host's thread
// changes the tables (labelled "concurrency": CI runs it under
// ThreadSanitizer, the programs built with it too).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/private_bus.h"
#include "tests/support/processes_on_bus.h"

namespace trellis {
namespace {

using namespace std::chrono_literals;
using trellis::test::ChildProcess;
using trellis::test::eventually;

constexpr const char* kService = "vtsc.trellis.service";
constexpr const char* kServiceName = "com.veltrix.Kestrel.App.vtsc_2etrellis_2eservice";
constexpr const char* kObjectPath = "/com/veltrix/Kestrel";
constexpr const char* kInterface = "com.veltrix.Kestrel1";

class HostRoutesTest : public trellis::test::ProcessesOnBus {
protected:
    void SetUp() override {
        ProcessesOnBus::SetUp();
        environment["KESTREL_SERVICE_APP_ID"] = kService;
    }

    ChildProcess& host(const std::string& appID, bool service) {
        std::vector<std::string> argv{TRELLIS_HOST, "--app-id", appID, "--name", appID};
        if (service) argv.push_back("--service");
        ChildProcess& process = run(argv);
        EXPECT_TRUE(process.waitForOutput("\" -> 0", 10s)) << process.output() << process.errors();
        return process;
    }

    // Gives the host one command line and waits for its answer.
    static void command(ChildProcess& host, const std::string& line) {
        const std::size_t before = trellis::test::countOf(host.output(), ": \"");
        host.writeInput(line + "\n");
        EXPECT_TRUE(host.waitForOutput(": \"", 10s, before + 1)) << host.output() << host.errors();
    }

    // A host applet's registration for `types` (each a <msgType> element).
    static void registerApplet(ChildProcess& host, const std::string& applet,
                               const std::string& types) {
        command(host, "VTSC.Trellis.registerMsg from=" + applet + " data='<msgTypes>" + types +
                          "</msgTypes>'");
    }

    // kestrel register or unregister as `appID` (version `version`) to the
    // service, run to its end.
    void kestrelRegistration(const std::string& verb, const std::string& appID,
                             const std::string& version, const std::vector<std::string>& types) {
        std::vector<std::string> argv{KESTREL_TOOL,    "--app-id", appID,
                                      "--app-version", version,    verb};
        argv.insert(argv.end(), types.begin(), types.end());
        ChildProcess& tool = run(argv);
        EXPECT_EQ(tool.wait(10s), 0) << tool.output() << tool.errors();
    }

    // What the python3-dbus client prints for Routes of `appID`, or its
    // refusal; empty when it could not run.
    std::string routesOf(const std::string& appID) {
        ChildProcess& client =
            run({"/usr/bin/python3", PYTHON_BUS_CLIENT, "--to", appID, "--routes"});
        client.wait(20s);
        return client.output();
    }

    // Waits until Routes of `appID` prints `expected`; the last answer.
    std::string routesBecome(const std::string& appID, const std::string& expected) {
        std::string last;
        eventually([&] {
            last = routesOf(appID);
            return last == expected;
        });
        return last;
    }

    std::string busctl(const std::vector<std::string>& arguments) {
        std::vector<std::string> argv{"/usr/bin/busctl", "--user"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        ChildProcess& tool = run(argv);
        tool.wait(20s);
        return tool.output() + tool.errors();
    }
};

// Types ascend in UTF-16 code units (U+1F600 is D83D DE00, before U+FF21,
// though its UTF-8 comes after); each side's receivers come in the order a
// message reaches them (ids, then versions, descending), and a type only one
// side registered has an empty other side.
TEST_F(HostRoutesTest, TheServiceListsBothTablesByTypeInDeliveryOrder) {
    ChildProcess& service = host(kService, true);
    EXPECT_EQ(routesOf(kService), "") << "no registrations yet";

    registerApplet(service, "vtsc.demo.reader:1.0:1",
                   "<msgType>vtsc.demo.Both</msgType><msgType>vtsc.demo.Inside</msgType>");
    registerApplet(service, "vtsc.demo.writer:1.0:2",
                   "<msgType sendMessageViaMainThread=\"true\">vtsc.demo.Both</msgType>");
    kestrelRegistration("register", "vtsc.demo.viewer", "2.0",
                        {"vtsc.demo.Both", "vtsc.demo.Outside", "x.\xEF\xBC\xA1"});
    kestrelRegistration("register", "vtsc.demo.alpha", "", {"vtsc.demo.Both"});
    kestrelRegistration("register", "vtsc.demo.viewer", "3.0", {"x.\xF0\x9F\x98\x80"});
    const std::string registered =
        "type=vtsc.demo.Both\n"
        "  applet=vtsc.demo.writer|1.0|2|1\n"
        "  applet=vtsc.demo.reader|1.0|1|0\n"
        "  app=vtsc.demo.viewer|2.0\n"
        "  app=vtsc.demo.alpha|\n"
        "type=vtsc.demo.Inside\n"
        "  applet=vtsc.demo.reader|1.0|1|0\n"
        "type=vtsc.demo.Outside\n"
        "  app=vtsc.demo.viewer|2.0\n"
        "type=x.\xF0\x9F\x98\x80\n"
        "  app=vtsc.demo.viewer|3.0\n"
        "type=x.\xEF\xBC\xA1\n"
        "  app=vtsc.demo.viewer|2.0\n";
    EXPECT_EQ(routesBecome(kService, registered), registered);

    // Unregistering takes the entry away, and a type with its last entry.
    kestrelRegistration("unregister", "vtsc.demo.viewer", "2.0",
                        {"vtsc.demo.Both", "vtsc.demo.Outside", "x.\xEF\xBC\xA1"});
    command(service,
            "VTSC.Trellis.unRegisterMsg from=vtsc.demo.reader:1.0:1 "
            "data='<msgTypes><msgType>vtsc.demo.Inside</msgType></msgTypes>'");
    const std::string after =
        "type=vtsc.demo.Both\n"
        "  applet=vtsc.demo.writer|1.0|2|1\n"
        "  applet=vtsc.demo.reader|1.0|1|0\n"
        "  app=vtsc.demo.alpha|\n"
        "type=x.\xF0\x9F\x98\x80\n"
        "  app=vtsc.demo.viewer|3.0\n";
    EXPECT_EQ(routesBecome(kService, after), after);

    // The same answer to busctl, with the role beside it.
    const std::string call = busctl({"call", kServiceName, kObjectPath, kInterface, "Routes"});
    EXPECT_EQ(
        call.rfind("a(sa(sssb)a(ss)) 2 \"vtsc.demo.Both\" 2 \"vtsc.demo.writer\" \"1.0\" "
                   "\"2\" true \"vtsc.demo.reader\" \"1.0\" \"1\" false 1 \"vtsc.demo.alpha\" "
                   "\"\" ",
                   0),
        0u)
        << call;
    EXPECT_EQ(busctl({"get-property", kServiceName, kObjectPath, kInterface, "ApplicationID",
                      "IsService", "IsRouter"}),
              "s \"vtsc.trellis.service\"\nb true\nb true\n");
}

// Any Trellis instance answers for its own tables: a second host's applets
// are listed there, not at the service, and it is no service.
TEST_F(HostRoutesTest, AnotherInstanceListsItsOwnTablesAndIsNoService) {
    host(kService, true);
    ChildProcess& second = host("vtsc.demo.second", false);
    registerApplet(second, "vtsc.demo.reader:1.0:1", "<msgType>vtsc.demo.Local</msgType>");
    const std::string local = "type=vtsc.demo.Local\n  applet=vtsc.demo.reader|1.0|1|0\n";
    EXPECT_EQ(routesBecome("vtsc.demo.second", local), local);
    EXPECT_EQ(routesOf(kService), "");
    EXPECT_EQ(busctl({"get-property", "com.veltrix.Kestrel.App.vtsc_2edemo_2esecond", kObjectPath,
                      kInterface, "IsService", "IsRouter"}),
              "b false\nb true\n");
}

TEST_F(HostRoutesTest, APlainParticipantHasNoRouteTables) {
    ChildProcess& listener = run({KESTREL_TOOL, "--app-id", "vtsc.demo.viewer", "listen"});
    ASSERT_TRUE(listener.waitForOutput("listening as vtsc.demo.viewer", 10s)) << listener.errors();
    EXPECT_EQ(routesOf("vtsc.demo.viewer"),
              "refused: org.freedesktop.DBus.Error.NotSupported Not a Trellis instance: there are "
              "no route tables\n");
}

// The host's thread changes the internal table while the library's thread
// lists it for Routes: each answer is a state the table passed through (a
// registration applies its types one at a time), and the host ends well.
TEST_F(HostRoutesTest, AnswersWhileTheHostRegistersShowWholeStates) {
    ChildProcess& service = host(kService, true);
    const std::string types =
        "data='<msgTypes><msgType>t.A</msgType><msgType>t.B</msgType></msgTypes>'";
    constexpr int kRounds = 1000;
    constexpr int kAnswers = 1000;
    std::string script;
    for (int n = 0; n < kRounds; ++n) {
        script += "VTSC.Trellis.registerMsg from=vtsc.demo.reader:1.0:1 " + types + "\n";
        script += "VTSC.Trellis.unRegisterMsg from=vtsc.demo.reader:1.0:1 " + types + "\n";
    }
    // The script starts once the client has its first answer.
    ChildProcess& client = run({"/usr/bin/python3", PYTHON_BUS_CLIENT, "--to", kService, "--routes",
                                "--repeat", std::to_string(kAnswers)});
    ASSERT_TRUE(client.waitForOutput("--\n", 20s)) << client.errors();
    const std::size_t answered = trellis::test::countOf(service.output(), ": \"");
    service.writeInput(script);
    EXPECT_EQ(client.wait(60s), 0) << client.output() << client.errors();

    const std::string a = "type=t.A\n  applet=vtsc.demo.reader|1.0|1|0\n";
    const std::string b = "type=t.B\n  applet=vtsc.demo.reader|1.0|1|0\n";
    const std::string states[] = {"", a, a + b, b};
    const std::string answers = client.output();
    int count = 0;
    for (std::size_t start = 0, end = 0; (end = answers.find("--\n", start)) != std::string::npos;
         start = end + 3, ++count) {
        const std::string answer = answers.substr(start, end - start);
        EXPECT_NE(std::find(std::begin(states), std::end(states), answer), std::end(states))
            << answer;
    }
    EXPECT_EQ(count, kAnswers);
    EXPECT_TRUE(service.waitForOutput(": \"", 60s, answered + 2 * kRounds)) << service.errors();
    service.closeInput();
    EXPECT_EQ(service.wait(20s), 0) << service.errors();
    EXPECT_EQ(service.errors().find("ThreadSanitizer"), std::string::npos) << service.errors();
}

// The python3-dbus client as user nobody (65534) on a bus that lets other
// users in: the exit status and what it printed.
struct ForeignRun {
    int status = -1;
    std::string output;
};

ForeignRun runPythonClientAsNobody(const trellis::test::PrivateBus& bus,
                                   const std::vector<std::string>& arguments) {
    int output[2];
    if (pipe(output) != 0) return {};
    const pid_t child =
        trellis::test::startPythonAsNobody(bus, PYTHON_BUS_CLIENT, arguments, output[1]);
    close(output[1]);
    ForeignRun result;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(output[0], buffer, sizeof buffer)) > 0)
        result.output.append(buffer, static_cast<std::size_t>(got));
    close(output[0]);
    int status = 0;
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    return result;
}

// The kestrel tool's views of the same answer, from the real service: the
// table as JSON, and explain's verdict for a type with receivers on both
// sides, for one nobody registered, and for one handed on by a second
// instance.
TEST_F(HostRoutesTest, KestrelRoutesAndExplainReadTheRealTables) {
    ChildProcess& service = host(kService, true);
    host("vtsc.trellis.second", false);
    registerApplet(service, "vtsc.demo.reader:1.0:1", "<msgType>vtsc.demo.Page</msgType>");
    kestrelRegistration("register", "vtsc.demo.viewer", "2.0", {"vtsc.demo.Page"});

    const auto tool = [&](const std::vector<std::string>& arguments, int expectedExit) {
        std::vector<std::string> argv{KESTREL_TOOL};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        ChildProcess& kestrel = run(argv);
        EXPECT_EQ(kestrel.wait(20s), expectedExit) << kestrel.output() << kestrel.errors();
        const std::string output = kestrel.output();
        return output.substr(0, output.find('\n'));
    };
    EXPECT_EQ(tool({"routes", "--json", "vtsc.demo.Page"}, 0),
              "{\"applicationID\":\"vtsc.trellis.service\",\"isService\":true,\"isRouter\":true,"
              "\"routes\":[{\"type\":\"vtsc.demo.Page\",\"applets\":[{\"targetID\":"
              "\"vtsc.demo.reader\",\"targetVersion\":\"1.0\",\"targetInstance\":\"1\","
              "\"mainThread\":false}],\"applications\":[{\"appID\":\"vtsc.demo.viewer\","
              "\"appVersion\":\"2.0\"}]}]}");
    EXPECT_EQ(tool({"explain", "vtsc.demo.Page"}, 0),
              "vtsc.demo.Page sent to vtsc.trellis.service: delivered to 1 host applet and 1 "
              "external application");
    EXPECT_EQ(tool({"explain", "vtsc.demo.Nobody"}, 1),
              "vtsc.demo.Nobody sent to vtsc.trellis.service: dropped: nobody registered for it");
    EXPECT_EQ(tool({"explain", "--to", "vtsc.trellis.second", "vtsc.demo.Page"}, 0),
              "vtsc.demo.Page sent to vtsc.trellis.second: handed on to the service "
              "vtsc.trellis.service, delivered there to 1 host applet and 1 external application");
}

TEST_F(HostRoutesTest, AnotherUserIsDeniedTheRouteTables) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
    bus = std::make_unique<trellis::test::PrivateBus>(true);
    ASSERT_FALSE(bus->address().empty());
    environment["DBUS_SESSION_BUS_ADDRESS"] = bus->address();
    ChildProcess& service = host(kService, true);
    registerApplet(service, "vtsc.demo.reader:1.0:1", "<msgType>vtsc.demo.Secret</msgType>");
    ASSERT_EQ(routesOf(kService), "type=vtsc.demo.Secret\n  applet=vtsc.demo.reader|1.0|1|0\n");

    const ForeignRun foreign = runPythonClientAsNobody(*bus, {"--to", kService, "--routes"});
    EXPECT_EQ(foreign.status, 1) << "1: refused; 0: answered; 3, 4: could not start\n"
                                 << foreign.output;
    EXPECT_EQ(
        foreign.output,
        "refused: org.freedesktop.DBus.Error.AccessDenied Refused: it runs as another user\n");
    EXPECT_NE(service.errors().find("Refused Routes from"), std::string::npos) << service.errors();
}

}  // namespace
}  // namespace trellis
