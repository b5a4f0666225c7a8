// docs/examples/minimal_app.py, run as its readers would run it (with the
// kestrel module of the source tree), against trellis-host in the service
// role on a private bus: it registers, receives a host command by
// registration and again as a broadcast, answers a feature question, comes
// forward on Activate, refuses a sender that claims another id, registers
// again when the service comes back, and unregisters on SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/processes_on_bus.h"

namespace trellis::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kService = "vtsc.trellis.service";
const std::string kPing =
    "vtsc.example.Ping to=Applet:vtsc.demo.elsewhere from=vtsc.demo.reader:1.0:1 data=";

class MinimalAppPyTest : public ProcessesOnBus {
protected:
    void SetUp() override {
        ProcessesOnBus::SetUp();
        environment["KESTREL_SERVICE_APP_ID"] = kService;
        environment["PYTHONUNBUFFERED"] = "1";
        environment["PYTHONPATH"] = KESTREL_PYTHON_DIR;
        environment["PYTHONDONTWRITEBYTECODE"] = "1";
    }

    ChildProcess& service() {
        ChildProcess& host = run({TRELLIS_HOST, "--service", "--app-id", kService});
        EXPECT_TRUE(host.waitForOutput("\" -> 0", 20s)) << host.output() << host.errors();
        return host;
    }

    // Sends `line` to the host until `app` has printed `expected` (a
    // registration travels on the service's own thread).
    static bool routeUntilReceived(ChildProcess& host, ChildProcess& app, const std::string& line,
                                   const std::string& expected) {
        return eventually(
            [&] {
                host.writeInput(line + "\n");
                return app.waitForOutput(expected, 200ms);
            },
            20s);
    }
};

TEST_F(MinimalAppPyTest, ReceivesWhatTheServiceRoutesAndRegistersAgainWhenTheServiceComesBack) {
    ChildProcess& first = service();
    ChildProcess& app = run({"/usr/bin/python3", MINIMAL_APP_PY, "--app-id", "vtsc.example.pyapp",
                             "--register", "vtsc.example.Ping", "--feature", "pagecount"});
    ASSERT_TRUE(
        app.waitForOutput("minimal_app: Registered vtsc.example.Ping with vtsc.trellis.service",
                          20s))
        << app.output() << app.errors();
    EXPECT_NE(app.output().find("minimal_app: Joined as vtsc.example.pyapp "
                                "(com.veltrix.Kestrel.App.vtsc_2eexample_2epyapp, :"),
              std::string::npos);

    // A host applet's command of the registered type.
    EXPECT_TRUE(routeUntilReceived(
        first, app, kPing + "'<ping n=\"1\"/>'",
        "minimal_app: Deliver name=\"kestrel.SuiteMessage.vtsc.example.Ping\" "
        "from=\"vtsc.trellis.service\" version=\"\" payload=\"<ping n=\\\"1\\\"/>\""))
        << app.output() << app.errors() << first.output();

    // Without a targetID it arrives twice: by registration and as a broadcast.
    first.writeInput("vtsc.example.Ping from=vtsc.demo.reader:1.0:1 data='<all/>'\n");
    EXPECT_TRUE(app.waitForOutput(
        "Deliver name=\"kestrel.SuiteMessage.vtsc.example.Ping\" from=\"vtsc.trellis.service\" "
        "version=\"\" payload=\"<all/>\"",
        10s))
        << app.output() << app.errors();
    EXPECT_TRUE(
        app.waitForOutput("Broadcast name=\"kestrel.SuiteMessage.vtsc.example.Ping\" "
                          "from=\"vtsc.trellis.service\" version=\"\" payload=\"<all/>\"",
                          10s))
        << app.output() << app.errors();

    // Asked a feature question, it answers the asker (kestrel waits for it).
    for (const auto& [feature, status] : {std::pair{"PageCount", 0}, std::pair{"zoom", 1}}) {
        ChildProcess& probe = run({KESTREL_TOOL, "--app-id", "vtsc.example.probe", "feature",
                                   "--to", "vtsc.example.pyapp", "--request-id", "9", feature});
        EXPECT_EQ(probe.wait(20s), status) << probe.output() << probe.errors();
        EXPECT_NE(probe.output().find(std::string("<feature>") + feature + "</feature><status>"),
                  std::string::npos)
            << probe.output();
    }
    EXPECT_NE(app.output().find(
                  "minimal_app: Feature \"PageCount\" asked by vtsc.example.probe: success"),
              std::string::npos)
        << app.output();

    // launchApp with focus asks the running application to come forward.
    first.writeInput(
        "launchApp data='<xmlData><specifier>vtsc.example.pyapp</specifier><focus>1</focus>"
        "<cmdLine>--page 2</cmdLine></xmlData>'\n");
    EXPECT_TRUE(app.waitForOutput(
        "minimal_app: Activate name=\"kestrel.Activate\" from=\"vtsc.trellis.service\" "
        "version=\"\" payload=\"--page 2\"",
        10s))
        << app.output() << app.errors() << first.output();

    // A client that claims the service's id is refused.
    ChildProcess& spoof = run({"/usr/bin/python3", PYTHON_BUS_CLIENT, "--own", "vtsc.demo.mallory",
                               "--claim", kService, "--to", "vtsc.example.pyapp", "--name",
                               "kestrel.SuiteMessage.vtsc.example.Ping", "--payload", "<forged/>"});
    EXPECT_EQ(spoof.wait(20s), 1) << spoof.output() << spoof.errors();
    EXPECT_NE(spoof.output().find("com.veltrix.Kestrel1.Refused"), std::string::npos)
        << spoof.output();
    EXPECT_EQ(app.output().find("<forged/>"), std::string::npos) << app.output();
    EXPECT_NE(app.output().find("minimal_app: Refused Deliver from :"), std::string::npos)
        << app.output();

    // The service's host stops and another starts: it knows nothing of the
    // application, which registers again.
    first.closeInput();
    ASSERT_EQ(first.wait(20s), 0) << first.errors();
    ChildProcess& second = service();
    EXPECT_TRUE(eventually(
        [&] {
            return countOf(app.output(),
                           "minimal_app: Registered vtsc.example.Ping with vtsc.trellis.service") >=
                   2;
        },
        20s))
        << app.output();
    EXPECT_TRUE(routeUntilReceived(second, app, kPing + "'<ping n=\"2\"/>'",
                                   "payload=\"<ping n=\\\"2\\\"/>\""))
        << app.output() << app.errors() << second.output();

    // SIGTERM: it unregisters and ends.
    kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.wait(20s), 0) << app.errors();
    EXPECT_NE(app.output().find(
                  "minimal_app: Unregistered vtsc.example.Ping with vtsc.trellis.service"),
              std::string::npos)
        << app.output();
    EXPECT_NE(app.output().find("minimal_app: stopped"), std::string::npos) << app.output();
}

TEST_F(MinimalAppPyTest, AnIdThatIsTakenEndsItWithAReason) {
    service();
    ChildProcess& app = run({"/usr/bin/python3", MINIMAL_APP_PY, "--app-id", kService});
    EXPECT_EQ(app.wait(20s), 1) << app.output() << app.errors();
    EXPECT_NE(app.output().find("minimal_app: could not join as vtsc.trellis.service: another "
                                "participant has the application id"),
              std::string::npos)
        << app.output();
}

}  // namespace
}  // namespace trellis::test
