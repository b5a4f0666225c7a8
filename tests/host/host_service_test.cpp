// trellis-host as a service manager runs it (the command line of
// trellis-host.service), on a private bus: readiness reported on a
// NOTIFY_SOCKET the test binds only once the service's bus name is owned,
// SIGTERM, SIGHUP and SIGINT ending it through finalize, an output pipe
// whose reader went away reported and survived, and syslog priorities on the
// stream that JOURNAL_STREAM names.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/processes_on_bus.h"
#include "util/unique_fd.h"

namespace host {
namespace {

using namespace std::chrono_literals;
using trellis::UniqueFd;
using trellis::test::ChildProcess;
using trellis::test::eventually;

constexpr const char* kService = "vtsc.trellis.service";

class HostServiceTest : public trellis::test::ProcessesOnBus {
protected:
    // The unit's command line.
    std::vector<std::string> serviceCommand() const {
        return {TRELLIS_HOST, "--service", "--app-id", kService, "--stay"};
    }

    // Binds the notify socket a service manager would, and names it to the
    // processes started from now on.
    UniqueFd bindNotifySocket() {
        const std::string path = scratch + "/notify";
        UniqueFd socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            return UniqueFd();
        environment["NOTIFY_SOCKET"] = path;
        return socket;
    }

    static std::string receive(const UniqueFd& socket, std::chrono::milliseconds timeout) {
        pollfd ready{socket.get(), POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(timeout.count())) != 1) return "(nothing)";
        char buffer[512];
        const ssize_t got = recv(socket.get(), buffer, sizeof buffer, 0);
        return got < 0 ? "(error)" : std::string(buffer, static_cast<std::size_t>(got));
    }

    std::string kestrelRunning(const std::string& appID) {
        ChildProcess& query = run({KESTREL_TOOL, "running", appID});
        query.wait(10s);
        return query.output();
    }
};

TEST_F(HostServiceTest, ReportsReadyOnceTheServiceNameIsOwnedAndStopsThroughFinalizeOnEachSignal) {
    const UniqueFd notify = bindNotifySocket();
    ASSERT_TRUE(notify.valid()) << std::strerror(errno);
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        ChildProcess& host = run(serviceCommand());
        host.closeInput();  // as under the service manager: nothing on standard input
        EXPECT_EQ(receive(notify, 20s), "READY=1\nSTATUS=Routing as vtsc.trellis.service")
            << host.errors();
        EXPECT_EQ(kestrelRunning(kService), "1\n") << "ready before the bus name was owned";
        EXPECT_TRUE(host.waitForOutput("input ended; routing until SIGINT, SIGTERM or SIGHUP", 10s))
            << host.output();
        kill(host.pid(), signal);
        EXPECT_EQ(receive(notify, 10s), "STOPPING=1\nSTATUS=Finalizing");
        EXPECT_EQ(host.wait(10s), 0) << host.errors();
        EXPECT_NE(host.output().find("finalize -> 0"), std::string::npos) << host.output();
        EXPECT_EQ(kestrelRunning(kService), "0\n");
    }
}

// A signal while a script sleeps ends the sleep and the host at once.
TEST_F(HostServiceTest, ASignalInterruptsAScriptedSleep) {
    ChildProcess& host = run({TRELLIS_HOST, "--service", "--app-id", kService});
    ASSERT_TRUE(host.waitForOutput("\" -> 0", 20s)) << host.errors();
    host.writeInput("!sleep 600000\n");
    std::this_thread::sleep_for(200ms);
    const auto start = std::chrono::steady_clock::now();
    kill(host.pid(), SIGTERM);
    EXPECT_EQ(host.wait(10s), 0) << host.errors();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_NE(host.output().find("finalize -> 0"), std::string::npos) << host.output();
}

TEST_F(HostServiceTest, AClosedOutputPipeIsReportedOnceAndTheHostRunsOnToFinalize) {
    // Standard output is a pipe whose reader ("true") has gone by the time
    // the host first prints; the host's exit status is written on stderr.
    std::vector<std::string> command{
        "/bin/sh",  "-c",         "{ \"$@\"; echo \"host exit $?\" >&2; } | true",
        "sh",       TRELLIS_HOST, "--service",
        "--app-id", kService,     "--log-level",
        "10"};
    ChildProcess& shell = run(command);
    const std::string ended = "host exit ";
    ASSERT_TRUE(eventually(
        [&] {
            return shell.errors().find("\" -> 0") != std::string::npos ||
                   shell.errors().find("Applet initialized!") != std::string::npos;
        },
        20s))
        << shell.errors();
    for (int i = 0; i < 3; ++i) shell.writeInput("isAppRunning data=vtsc.demo.absent\n");
    shell.closeInput();
    EXPECT_EQ(shell.wait(20s), 0) << shell.errors();
    const std::string errors = shell.errors();
    EXPECT_EQ(trellis::test::countOf(errors, "error: cannot write to standard output: Broken pipe"),
              1u)
        << errors;
    EXPECT_NE(errors.find("Applet finalized!"), std::string::npos) << errors;
    EXPECT_NE(errors.find("host exit 0"), std::string::npos) << errors;
}

TEST_F(HostServiceTest, LinesOnTheJournalStreamCarryTheirSyslogPriority) {
    // JOURNAL_STREAM names standard error (a file here), as systemd names the
    // journal's socket.
    ChildProcess& host = run(
        {"/bin/sh", "-c", "JOURNAL_STREAM=$(stat -L -c %d:%i /proc/self/fd/2) exec \"$@\"", "sh",
         TRELLIS_HOST, "--service", "--app-id", kService, "--log-level", "10", "--name", "svc"});
    ASSERT_TRUE(host.waitForOutput("\" -> 0", 20s)) << host.errors();
    host.writeInput("bogus field=1\n");
    host.closeInput();
    EXPECT_EQ(host.wait(20s), 0) << host.errors();
    const std::string errors = host.errors();
    EXPECT_NE(errors.find("<7>[svc] log 10 Trellis/"), std::string::npos) << errors;
    EXPECT_NE(errors.find("<3>[svc] error: line 1: unknown field field"), std::string::npos)
        << errors;
    for (std::size_t at = 0; at < errors.size(); at = errors.find('\n', at) + 1) {
        EXPECT_EQ(errors[at], '<') << errors.substr(at, errors.find('\n', at) - at);
        if (errors.find('\n', at) == std::string::npos) break;
    }
    // Standard output is another file: no prefixes there.
    EXPECT_EQ(host.output().rfind("[svc] initialize ", 0), 0u) << host.output();
}

}  // namespace
}  // namespace host
