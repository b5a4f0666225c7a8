// trellis-host as a service manager runs it (the command line of
// trellis-host.service), on a private bus: readiness reported on a
// NOTIFY_SOCKET the test binds only once the service's bus name is owned,
// even when that socket's queue is full, SIGTERM, SIGHUP and SIGINT ending it
// through finalize, the watchdog's keep-alive while it routes and not while
// a routing thread is stuck, an output pipe whose reader went away reported
// and survived, and on the journal: records with fields on a socket standing
// for the journal's native one, or syslog priorities on the stream that
// JOURNAL_STREAM names.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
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

namespace trellis {
namespace {

using namespace std::chrono_literals;
using trellis::UniqueFd;
using trellis::test::ChildProcess;
using trellis::test::eventually;

constexpr const char* kService = "vtsc.trellis.service";

// A FIFO of one page as a program's standard output (the program is
// started through sh, which opens it): the test reads what it prints, or
// fills it, and then whichever of the program's threads prints next waits.
class OutputPipe {
public:
    explicit OutputPipe(std::string fifoPath) : path(std::move(fifoPath)) {
        if (mkfifo(path.c_str(), 0600) != 0) return;
        reader = UniqueFd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        if (reader.valid()) fcntl(reader.get(), F_SETPIPE_SZ, 4096);
    }
    bool valid() const { return reader.valid(); }

    // `command` run with this pipe as its standard output.
    std::vector<std::string> around(const std::vector<std::string>& command) const {
        std::vector<std::string> words{"/bin/sh", "-c", "exec \"$@\" >\"$0\"", path};
        words.insert(words.end(), command.begin(), command.end());
        return words;
    }

    // Reads until what was printed holds `fragment`.
    bool readUntil(const std::string& fragment, std::chrono::milliseconds timeout) {
        return eventually(
            [&] {
                drain();
                return printed.find(fragment) != std::string::npos;
            },
            timeout);
    }
    void drain() {
        char buffer[4096];
        for (ssize_t got; (got = read(reader.get(), buffer, sizeof buffer)) > 0;)
            printed.append(buffer, static_cast<std::size_t>(got));
    }
    // Fills the pipe to its last byte.
    bool fill() {
        const UniqueFd writer(open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
        if (!writer.valid()) return false;
        const std::string page(4096, '.');
        while (write(writer.get(), page.data(), page.size()) > 0) {
        }
        while (write(writer.get(), ".", 1) > 0) {
        }
        return errno == EAGAIN;
    }
    const std::string& text() const { return printed; }

private:
    std::string path;
    UniqueFd reader;
    std::string printed;
};

// The fields of one record of the journal's native protocol.
std::map<std::string, std::string> journalFields(const std::string& datagram) {
    std::map<std::string, std::string> fields;
    for (std::size_t at = 0; at < datagram.size();) {
        const std::size_t end = datagram.find_first_of("=\n", at);
        if (end == std::string::npos) break;
        const std::string name = datagram.substr(at, end - at);
        if (datagram[end] == '=') {
            const std::size_t newline = datagram.find('\n', end);
            fields[name] = datagram.substr(end + 1, newline - end - 1);
            at = newline + 1;
        } else {
            uint64_t length = 0;
            for (int i = 7; i >= 0; --i)
                length = length << 8 | static_cast<unsigned char>(
                                           datagram[end + 1 + static_cast<std::size_t>(i)]);
            fields[name] = datagram.substr(end + 9, length);
            at = end + 9 + length + 1;
        }
    }
    return fields;
}

class HostServiceTest : public trellis::test::ProcessesOnBus {
protected:
    // The unit's command line.
    std::vector<std::string> serviceCommand() const {
        return {TRELLIS_HOST, "--service", "--app-id", kService, "--stay"};
    }

    // A datagram socket bound in the scratch folder, as a service manager
    // binds the notify socket and the journal its native one.
    UniqueFd bindDatagramSocket(const std::string& name) {
        const std::string path = scratch + "/" + name;
        UniqueFd socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            return UniqueFd();
        return socket;
    }

    // Binds the notify socket and names it to the processes started from now on.
    UniqueFd bindNotifySocket() {
        UniqueFd socket = bindDatagramSocket("notify");
        environment["NOTIFY_SOCKET"] = scratch + "/notify";
        return socket;
    }

    static std::string receive(const UniqueFd& socket, std::chrono::milliseconds timeout) {
        pollfd ready{socket.get(), POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(timeout.count())) != 1) return "(nothing)";
        char buffer[65536];
        const ssize_t got = recv(socket.get(), buffer, sizeof buffer, 0);
        return got < 0 ? "(error)" : std::string(buffer, static_cast<std::size_t>(got));
    }

    // Every datagram that arrives within `window`.
    static std::vector<std::string> receiveFor(const UniqueFd& socket,
                                               std::chrono::milliseconds window) {
        std::vector<std::string> got;
        const auto end = std::chrono::steady_clock::now() + window;
        for (auto now = std::chrono::steady_clock::now(); now < end;
             now = std::chrono::steady_clock::now()) {
            const std::string datagram =
                receive(socket, std::chrono::duration_cast<std::chrono::milliseconds>(end - now));
            if (datagram != "(nothing)") got.push_back(datagram);
        }
        return got;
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

// A service manager that does not read its notify socket (its queue full)
// must not hold the host: it starts, routes and ends on SIGTERM at once.
TEST_F(HostServiceTest, ANotifySocketWhoseQueueIsFullNeverHoldsTheHost) {
    const UniqueFd notify = bindNotifySocket();
    ASSERT_TRUE(notify.valid()) << std::strerror(errno);
    environment["WATCHDOG_USEC"] = "200000";
    {
        const UniqueFd sender(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, environment["NOTIFY_SOCKET"].c_str(),
                     sizeof address.sun_path - 1);
        int queued = 0;
        while (sendto(sender.get(), "X", 1, MSG_DONTWAIT,
                      reinterpret_cast<const sockaddr*>(&address), sizeof address) == 1) {
            ++queued;
        }
        ASSERT_EQ(errno, EAGAIN) << std::strerror(errno);
        ASSERT_GT(queued, 0);
    }
    ChildProcess& host = run(serviceCommand());
    host.closeInput();
    ASSERT_TRUE(host.waitForOutput("input ended; routing until SIGINT, SIGTERM or SIGHUP", 20s))
        << host.output() << host.errors();
    EXPECT_EQ(kestrelRunning(kService), "1\n");
    std::this_thread::sleep_for(500ms);  // a few keep-alives, each refused
    const auto start = std::chrono::steady_clock::now();
    kill(host.pid(), SIGTERM);
    EXPECT_EQ(host.wait(5s), 0) << host.errors();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
    EXPECT_NE(host.output().find("finalize -> 0"), std::string::npos) << host.output();
}

// Under WatchdogSec= the host sends WATCHDOG=1 while it idles, and none
// while a thread that routes is stuck: here in a write to its standard
// output, a pipe the test filled, either the main thread printing an answer
// or the messaging library's thread printing a delivery to a host applet.
// Once the pipe is read again, the keep-alive comes back.
TEST_F(HostServiceTest, TheWatchdogIsKeptWhileIdleAndNotWhileARoutingThreadIsStuck) {
    const struct {
        const char* stuck;
        std::function<void(ChildProcess& host)> stall;
        const char* printed;  // what the stuck thread prints once it can
    } cases[] = {
        {"the main thread, printing an answer",
         [](ChildProcess& host) { host.writeInput("isAppRunning data=vtsc.demo.absent\n"); },
         "line 2: \"isAppRunning\" -> \"0\""},
        {"the messaging library's thread, printing a delivery",
         [this](ChildProcess&) {
             run({KESTREL_TOOL, "--app-id", "vtsc.demo.sender", "send", "vtsc.demo.Stalled"});
         },
         "message=\"vtsc.demo.Stalled\" targetType=\"Applet\" targetID=\"vtsc.demo.reader\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stuck);
        const UniqueFd notify = bindNotifySocket();
        ASSERT_TRUE(notify.valid()) << std::strerror(errno);
        environment["WATCHDOG_USEC"] = "200000";
        OutputPipe output(scratch + "/output");
        ASSERT_TRUE(output.valid()) << std::strerror(errno);
        ChildProcess& host = run(output.around({TRELLIS_HOST, "--service", "--app-id", kService}));
        host.writeInput(
            "VTSC.Trellis.registerMsg from=vtsc.demo.reader:1.0:1 "
            "data='<msgTypes><msgType>vtsc.demo.Stalled</msgType></msgTypes>'\n");
        ASSERT_TRUE(output.readUntil("line 1: \"VTSC.Trellis.registerMsg\" -> \"Success\"", 20s))
            << output.text() << host.errors();
        EXPECT_EQ(receive(notify, 5s), "READY=1\nSTATUS=Routing as vtsc.trellis.service");

        // One keep-alive each 100 ms; a loaded machine may send fewer.
        const std::vector<std::string> idle = receiveFor(notify, 1500ms);
        EXPECT_GE(idle.size(), 2u) << "one keep-alive each 100 ms";
        EXPECT_EQ(static_cast<std::size_t>(std::count(idle.begin(), idle.end(), "WATCHDOG=1")),
                  idle.size());

        ASSERT_TRUE(output.fill());
        c.stall(host);
        receiveFor(notify, 300ms);  // one keep-alive may have been on its way
        EXPECT_EQ(receiveFor(notify, 800ms), std::vector<std::string>{})
            << "keep-alive while a routing thread is stuck";

        EXPECT_TRUE(output.readUntil(c.printed, 10s)) << output.text();
        EXPECT_EQ(receive(notify, 5s), "WATCHDOG=1") << "no keep-alive once it routes again";
        host.closeInput();
        EXPECT_TRUE(eventually(
            [&] {
                output.drain();
                return !host.running();
            },
            20s));
        EXPECT_EQ(host.wait(1s), 0) << host.errors();
        EXPECT_NE(output.text().find("finalize -> 0"), std::string::npos) << output.text();
        unlink((scratch + "/notify").c_str());
        unlink((scratch + "/output").c_str());
    }
}

// Standard error is the journal's stream and the journal's native socket (a
// socket of the test here) takes records: each line of standard error is
// one record with fields, control characters escaped as on the stream. When
// the socket goes, the plain lines with their priority take over.
TEST_F(HostServiceTest, OnTheJournalLinesOfStandardErrorAreRecordsWithFields) {
    const UniqueFd journal = bindDatagramSocket("journal");
    ASSERT_TRUE(journal.valid()) << std::strerror(errno);
    environment["TRELLIS_HOST_JOURNAL_SOCKET"] = scratch + "/journal";
    ChildProcess& host = run(
        {"/bin/sh", "-c", "JOURNAL_STREAM=$(stat -L -c %d:%i /proc/self/fd/2) exec \"$@\"", "sh",
         TRELLIS_HOST, "--service", "--app-id", kService, "--log-level", "10", "--name", "svc"});
    ASSERT_TRUE(host.waitForOutput("\" -> 0", 20s)) << host.errors();
    host.writeInput("bogus \x1B[2Jfield=1\n");

    std::map<std::string, std::string> initialized;
    std::map<std::string, std::string> error;
    ASSERT_TRUE(eventually(
        [&] {
            const auto fields = journalFields(receive(journal, 100ms));
            if (fields.count("MESSAGE") == 0) return false;
            if (fields.at("MESSAGE").find("Applet initialized!") != std::string::npos)
                initialized = fields;
            if (fields.at("MESSAGE").find("unknown field") != std::string::npos) error = fields;
            return !error.empty();
        },
        20s));
    ASSERT_FALSE(initialized.empty());
    const std::string tid = initialized["TID"];
    EXPECT_EQ(tid.find_first_not_of("0123456789"), std::string::npos) << tid;
    EXPECT_FALSE(tid.empty());
    initialized.erase("TID");
    EXPECT_EQ(initialized,
              (std::map<std::string, std::string>{
                  {"MESSAGE", "[svc] log 10 Trellis/TrellisExternal: Applet initialized!"},
                  {"PRIORITY", "7"},
                  {"SYSLOG_IDENTIFIER", "trellis-host"},
                  {"TRELLIS_SOURCE", "Trellis"},
                  {"TRELLIS_CATEGORY", "TrellisExternal"},
                  {"TRELLIS_LEVEL", "10"},
                  {"TRELLIS_APP_ID", "vtsc.trellis.service"},
              }));
    EXPECT_EQ(error["MESSAGE"], "[svc] error: line 1: unknown field \\x1B[2Jfield");
    EXPECT_EQ(error["PRIORITY"], "3");
    EXPECT_EQ(error["SYSLOG_IDENTIFIER"], "trellis-host");
    EXPECT_EQ(error.count("TRELLIS_CATEGORY"), 0u);
    EXPECT_EQ(host.errors(), "") << "a record went to the stream too";

    // The journal goes away: the same lines reach the stream, with priorities.
    unlink((scratch + "/journal").c_str());
    host.writeInput("bogus other=1\n");
    host.closeInput();
    EXPECT_EQ(host.wait(20s), 0) << host.errors();
    EXPECT_NE(host.errors().find("<3>[svc] error: line 2: unknown field other"), std::string::npos)
        << host.errors();
}

TEST_F(HostServiceTest, LinesOnTheJournalStreamCarryTheirSyslogPriority) {
    // JOURNAL_STREAM names standard error (a file here), as systemd names the
    // journal's socket; the journal's native socket is missing.
    environment["TRELLIS_HOST_JOURNAL_SOCKET"] = scratch + "/no-journal";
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
}  // namespace trellis
