// trellis-host: a reference host ("Core") for libTrellis.so. It loads the
// library with dlopen, hands it a start-up document built from its options
// and its services (host_services.h), then reads commands, one a line, from a
// script or standard input, gives each to processMessage and prints the
// answer. Commands that Trellis sends to the host (to its applets) are
// printed as they come, from whichever thread Trellis sends them on. Under a
// service manager it reports readiness once Trellis owns its bus names,
// keeps its watchdog while it routes (router_watchdog.h), and SIGINT, SIGTERM
// and SIGHUP end it through finalize; a broken output pipe is reported,
// never fatal.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "host/command_text.h"
#include "host/host_options.h"
#include "host/host_services.h"
#include "host/router_watchdog.h"
#include "host/script_command.h"
#include "host/service_manager.h"
#include "host/startup_document.h"
#include "host/trellis_library.h"
#include "util/signal_watch.h"
#include "util/utf8_codec.h"

namespace {

using trellis::HostOptions;
using trellis::ScriptLine;
using trellis::SignalWatch;

// The main thread's waiting: for a signal, for input, for a moment, while
// the watchdog (when the service manager wants one) is kept going.
class MainLoop {
public:
    MainLoop(int signalFd, trellis::RouterWatchdog* keepAlive)
        : signals(signalFd), watchdog(keepAlive) {}

    enum class Woke { Signal, Input, Timeout, Failed };

    // Waits until a signal comes, `inputFd` (-1: none) is readable or at
    // its end, or `timeoutMs` passed (-1: for ever); Failed when poll does.
    Woke wait(int inputFd, int timeoutMs) {
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            int wait = -1;
            if (timeoutMs >= 0) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                        .count();
                wait = static_cast<int>(std::max<decltype(left)>(left, 0));
            }
            pollfd fds[3] = {{signals, POLLIN, 0}, {inputFd, POLLIN, 0}, {-1, 0, 0}};
            if (watchdog != nullptr) {
                fds[2] = watchdog->pollEntry();
                const int due = watchdog->waitMs();
                wait = wait < 0 ? due : std::min(wait, due);
            }
            const int ready = poll(fds, 3, wait);
            if (ready < 0 && errno != EINTR) return Woke::Failed;
            if (watchdog != nullptr) watchdog->run();
            if ((fds[0].revents & POLLIN) != 0) return Woke::Signal;
            if (inputFd >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
                return Woke::Input;
            if (timeoutMs >= 0 && Clock::now() >= deadline) return Woke::Timeout;
        }
    }

    // Between two commands: the watchdog's turn, without waiting.
    void tick() {
        if (watchdog != nullptr) watchdog->run();
    }

private:
    int signals;
    trellis::RouterWatchdog* watchdog;
};

// Reads lines from a descriptor while watching for a signal.
class LineReader {
public:
    LineReader(int inputFd, MainLoop& mainLoop) : input(inputFd), loop(mainLoop) {}

    enum class Result { Line, End, Signal };

    Result next(std::string& line) {
        for (;;) {
            const auto newline = pending.find('\n');
            if (newline != std::string::npos) {
                line = pending.substr(0, newline);
                pending.erase(0, newline + 1);
                return Result::Line;
            }
            if (ended) {
                if (pending.empty()) return Result::End;
                line.swap(pending);
                pending.clear();
                return Result::Line;
            }
            const MainLoop::Woke woke = loop.wait(input, -1);
            if (woke == MainLoop::Woke::Signal) return Result::Signal;
            if (woke == MainLoop::Woke::Failed) {
                ended = true;
                continue;
            }
            char buffer[4096];
            const ssize_t got = read(input, buffer, sizeof buffer);
            if (got > 0) {
                pending.append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                ended = true;
            }
        }
    }

private:
    int input;
    MainLoop& loop;
    std::string pending;
    bool ended = false;
};

// The messaging library's service setting, so that forwards find the service.
void applyServiceSetting(const HostOptions& options) {
    if (options.serviceAppID) {
        setenv("KESTREL_SERVICE_APP_ID", options.serviceAppID->c_str(), 1);
    } else if (options.service) {
        const char* current = std::getenv("KESTREL_SERVICE_APP_ID");
        if (current != nullptr && *current != '\0' && options.appID != current) {
            trellis::printError(std::string("KESTREL_SERVICE_APP_ID names ") + current +
                                ", not this service " + options.appID);
        }
        if (current == nullptr || *current == '\0')
            setenv("KESTREL_SERVICE_APP_ID", options.appID.c_str(), 1);
    }
}

void runCommand(trellis::TrellisLibrary& trellis, const trellis::ScriptCommand& command,
                long lineNumber) {
    trellis::CommandBlock block(command);
    HostReleaseFn release = nullptr;
    const char16_t* answer = trellis.processMessage(block.args(), &release);
    const std::string text =
        answer != nullptr ? trellis::quoted(trellis::fromUtf16(answer)) : "null";
    trellis::printLine("line " + std::to_string(lineNumber) + ": " +
                       trellis::quoted(trellis::fromUtf16(command.message.c_str())) + " -> " +
                       text);
    if (release != nullptr && answer != nullptr) release(answer);
}

// Runs every line; false when a line or a signal asked to stop.
bool runLines(trellis::TrellisLibrary& trellis, LineReader& reader, MainLoop& loop) {
    std::string line;
    long lineNumber = 0;
    for (;;) {
        const auto result = reader.next(line);
        if (result == LineReader::Result::Signal) return false;
        if (result == LineReader::Result::End) return true;
        ++lineNumber;
        const ScriptLine parsed = trellis::parseScriptLine(line);
        switch (parsed.kind) {
            case ScriptLine::Kind::Empty: break;
            case ScriptLine::Kind::Error:
                trellis::printError("line " + std::to_string(lineNumber) + ": " + parsed.error);
                break;
            case ScriptLine::Kind::Sleep:
                if (loop.wait(-1, static_cast<int>(std::min<long>(parsed.sleepMs, INT_MAX))) ==
                    MainLoop::Woke::Signal)
                    return false;
                break;
            case ScriptLine::Kind::Quit: return false;
            case ScriptLine::Kind::Command:
                runCommand(trellis, parsed.command, lineNumber);
                loop.tick();
                break;
        }
    }
}

int openInput(const HostOptions& options) {
    if (!options.script) return STDIN_FILENO;
    const int fd = open(options.script->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        trellis::printError("cannot open script " + *options.script + ": " + std::strerror(errno));
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
    trellis::takeServiceManagerSettings();
    // A reader of the output that goes away is an error to report, not a
    // reason to die without finalize.
    signal(SIGPIPE, SIG_IGN);
    const auto parsed = trellis::parseHostOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.options) {
        std::cerr << "trellis-host: " << parsed.error << "\n" << trellis::kTryHelp;
        return 2;
    }
    const HostOptions& options = *parsed.options;
    if (options.help) {
        std::cout << trellis::kUsage;
        return 0;
    }
    if (options.version) {
        std::cout << "trellis-host " << TRELLIS_VERSION << "\n";
        return 0;
    }
    trellis::configureServices({options.name.value_or(options.appID), options.relativeName,
                                options.relativeVersion, options.logLevel, options.appID});
    const int input = openInput(options);
    if (input < 0) return 2;

    const SignalWatch signals;
    applyServiceSetting(options);
    const std::string libraryPath = options.library.value_or(trellis::defaultLibraryPath());
    const std::string libraryFolder = trellis::folderOf(libraryPath);
    if (access((libraryFolder + "/libKestrelWrapper.so").c_str(), R_OK) != 0) {
        trellis::printError("no libKestrelWrapper.so beside " + libraryPath);
    }
    trellis::TrellisLibrary trellis;
    std::string error;
    if (!trellis.load(libraryPath, &error)) {
        trellis::printError("cannot load " + libraryPath + ": " + error);
        return 1;
    }

    const std::string document = trellis::startupDocument(options, libraryFolder);
    const std::u16string document16 = trellis::toUtf16(document.c_str());
    InitializationStructure services = trellis::hostServices(!options.trellisLog);
    const int32_t started = trellis.initialize(document16.c_str(), &services);
    trellis::printLine("initialize " + trellis::quoted(document) + " -> " +
                       std::to_string(started));
    if (started != 0) {
        trellis.finalize();
        return 1;
    }

    // initialize returned 0: Trellis owns its bus names and routes.
    trellis::notifyServiceManager("READY=1\nSTATUS=Routing as " + options.appID);
    std::optional<trellis::RouterWatchdog> watchdog;
    if (trellis::watchdogInterval().count() > 0)
        watchdog.emplace(trellis::watchdogInterval(), options.appID);

    MainLoop loop(signals.descriptor(), watchdog ? &*watchdog : nullptr);
    LineReader reader(input, loop);
    const bool inputEnded = runLines(trellis, reader, loop);
    if (inputEnded && options.stay) {
        trellis::printLine("input ended; routing until SIGINT, SIGTERM or SIGHUP");
        MainLoop::Woke woke = MainLoop::Woke::Timeout;
        while (woke != MainLoop::Woke::Signal && woke != MainLoop::Woke::Failed)
            woke = loop.wait(-1, -1);
    }
    watchdog.reset();
    trellis::notifyServiceManager("STOPPING=1\nSTATUS=Finalizing");
    trellis::printLine("finalize -> " + std::to_string(trellis.finalize()));
    if (input != STDIN_FILENO) close(input);
    return 0;
}
