// `kestrel`: an external application on libKestrelWrapper.so for the command
// line. It joins the bus as an application id, prints what arrives, registers
// message types with the service, sends messages, asks for feature
// capabilities, and runs the library's application queries. The library
// calls back on its own thread; stdout lines are written under one mutex.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "kestrel/settings.h"
#include "kestrel/tool/bus_monitor.h"
#include "kestrel/tool/participant_list.h"
#include "kestrel/tool/tool_options.h"
#include "trellis/kestrel_wrapper.h"
#include "util/mutex.h"
#include "util/quoted_text.h"
#include "util/signal_watch.h"
#include "util/thread_annotations.h"
#include "util/utf8_codec.h"
#include "util/wide_format.h"
#include "util/xml_escape.h"

namespace {

using kestrel::tool::kExitNo;
using kestrel::tool::kExitNoAnswer;
using kestrel::tool::kExitUsage;
using kestrel::tool::kExitYes;
using kestrel::tool::Options;
using trellis::quoted;
using trellis::SignalWatch;
using trellis::xmlEscaped;
using trellis::utf8::fromUtf16;
using trellis::utf8::fromUtf16Units;
using trellis::utf8::toUtf16;
using Clock = std::chrono::steady_clock;

constexpr const char* kPrefix = "kestrel.SuiteMessage.";
constexpr const char* kRegisterType = "VTSC.Pergola.RegisterMsg";
constexpr const char* kUnregisterType = "VTSC.Pergola.UnRegisterMsg";
constexpr const char* kFeatureRequestType = "vtsc.vlxproduct.featureCapabilityRequest";
constexpr const char* kFeatureResponseType = "vlxproduct.app.featureCapabilityResponse";
constexpr double kDefaultFeatureTimeoutSec = 5.0;

trellis::Mutex outputMutex;

void printLine(const std::string& line) {
    const trellis::MutexLock lock(outputMutex);
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

bool verboseLog = false;

int toolLog(int32_t level, const char16_t*, const char16_t* category, const char16_t*,
            const char16_t*, const char16_t* format, ...) {
    if (level < 30 && !verboseLog) return 0;
    va_list args;
    va_start(args, format);
    const std::u16string text = trellis::formatWide(format, args);
    va_end(args);
    const trellis::MutexLock lock(outputMutex);
    std::fprintf(stderr, "kestrel log %d %s: %s\n", level, fromUtf16(category).c_str(),
                 fromUtf16Units(text).c_str());
    return 0;
}

// What arrived, shared between the library's thread and the main thread.
struct Inbox {
    trellis::Mutex mutex;
    trellis::CondVar changed;
    long received GUARDED_BY(mutex) = 0;
    long featureAnswers GUARDED_BY(mutex) = 0;
    std::string lastFeatureAnswer GUARDED_BY(mutex);
};

Inbox inbox;
bool answerFeatures = false;

int32_t send(const std::string& name, const std::string* payload, const std::string& peer,
             bool skip);

// A feature request answered here: this tool implements no feature.
void answerFeatureRequest(const KestrelMessage& message) {
    const std::string request = fromUtf16(message.payload);
    const std::string payload =
        "<response><type>featureCapabilityResponse</type><feature/><status>failure</status>"
        "<error id=\"Feature not implemented\"/><request-id/></response>";
    const int32_t result = send(std::string(kPrefix) + kFeatureResponseType, &payload,
                                message.peerAppID != nullptr ? message.peerAppID : "", false);
    printLine("answered feature request " + quoted(request) + ": result " + std::to_string(result));
}

int32_t onMessage(KestrelMessage* message) {
    if (message == nullptr) return 1;
    const std::string name = fromUtf16(message->messageName);
    const std::string payload =
        message->payload != nullptr ? quoted(fromUtf16(message->payload)) : "(null)";
    printLine("received name=" + quoted(name) +
              " from=" + quoted(message->peerAppID ? message->peerAppID : "") +
              " version=" + quoted(message->peerAppVersion ? message->peerAppVersion : "") +
              " skipServiceForward=" + std::to_string(message->skipServiceForward) +
              " payload=" + payload);
    const bool isFeatureRequest = name == std::string(kPrefix) + kFeatureRequestType;
    if (isFeatureRequest && answerFeatures) answerFeatureRequest(*message);
    const trellis::MutexLock lock(inbox.mutex);
    ++inbox.received;
    if (name == std::string(kPrefix) + kFeatureResponseType) {
        ++inbox.featureAnswers;
        inbox.lastFeatureAnswer = message->payload != nullptr ? fromUtf16(message->payload) : "";
    }
    inbox.changed.signalAll();
    return 0;
}

int32_t send(const std::string& name, const std::string* payload, const std::string& peer,
             bool skip) {
    const std::u16string name16 = toUtf16(name.c_str());
    const std::u16string payload16 =
        payload != nullptr ? toUtf16(payload->c_str()) : std::u16string();
    KestrelMessage message{};
    message.messageName = name16.c_str();
    message.payload = payload != nullptr ? payload16.c_str() : nullptr;
    message.peerAppID = peer.c_str();
    message.peerAppVersion = "";
    message.skipServiceForward = skip ? 1 : 0;
    return sendMessage(&message);
}

std::string peerOf(const Options& options) {
    if (options.broadcast) return "";
    if (options.to) return *options.to;
    return kestrel::readSettings().serviceAppID;
}

std::string describePeer(const std::string& peer) { return peer.empty() ? "everyone" : peer; }

int runSend(const Options& options) {
    const std::string name = options.raw ? options.arguments[0] : kPrefix + options.arguments[0];
    const std::string* payload = options.arguments.size() > 1 ? &options.arguments[1] : nullptr;
    const std::string peer = peerOf(options);
    long failed = 0;
    int32_t last = 0;
    for (long i = 0; i < options.repeat; ++i) {
        last = send(name, payload, peer, options.skipForward);
        if (last != 0) ++failed;
    }
    std::string line =
        "sent " + quoted(name) + " to " + describePeer(peer) + ": result " + std::to_string(last);
    if (options.repeat != 1)
        line += " (" + std::to_string(options.repeat) + " times, " + std::to_string(failed) +
                " failed)";
    printLine(line);
    return failed == 0 ? kExitYes : kExitNo;
}

std::string registrationDocument(const std::vector<std::string>& types) {
    std::string xml = "<msgTypes>";
    for (const std::string& type : types) xml += "<msgType>" + xmlEscaped(type) + "</msgType>";
    return xml + "</msgTypes>";
}

int runRegistration(const std::vector<std::string>& types, bool add, const std::string& peer) {
    const std::string payload = registrationDocument(types);
    const int32_t result =
        send(std::string(kPrefix) + (add ? kRegisterType : kUnregisterType), &payload, peer, false);
    std::string list;
    for (const std::string& type : types) list += (list.empty() ? "" : " ") + type;
    printLine(std::string(add ? "registered " : "unregistered ") + list + " with " +
              describePeer(peer) + ": result " + std::to_string(result));
    return result == 0 ? kExitYes : kExitNo;
}

// The text of the answer's first status element ("success", "failure").
std::string featureStatus(const std::string& answer) {
    const std::string open = "<status>";
    const auto start = answer.find(open);
    if (start == std::string::npos) return {};
    const auto end = answer.find("</status>", start);
    return end == std::string::npos ? std::string()
                                    : answer.substr(start + open.size(), end - start - open.size());
}

int runFeature(const Options& options) {
    long answersBefore = 0;
    {
        const trellis::MutexLock lock(inbox.mutex);
        answersBefore = inbox.featureAnswers;
    }
    const std::string payload = "<request><feature>" + xmlEscaped(options.arguments[0]) +
                                "</feature><request-id>" + xmlEscaped(options.requestID) +
                                "</request-id></request>";
    const std::string peer = peerOf(options);
    const int32_t result = send(std::string(kPrefix) + kFeatureRequestType, &payload, peer, false);
    printLine("asked " + describePeer(peer) + " for feature " + quoted(options.arguments[0]) +
              ": result " + std::to_string(result));
    if (result != 0) return kExitNoAnswer;
    const double timeout = options.timeoutSec > 0 ? options.timeoutSec : kDefaultFeatureTimeoutSec;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(timeout));
    bool answered = false;
    std::string answer;
    {
        const trellis::MutexLock lock(inbox.mutex);
        answered = inbox.featureAnswers > answersBefore;
        while (!answered) {
            const bool timedOut = !inbox.changed.waitUntil(inbox.mutex, deadline);
            answered = inbox.featureAnswers > answersBefore;
            if (timedOut) break;
        }
        answer = inbox.lastFeatureAnswer;
    }
    if (!answered) {
        printLine("no feature answer within " + std::to_string(timeout) + " s");
        return kExitNoAnswer;
    }
    return featureStatus(answer) == "success" ? kExitYes : kExitNo;
}

// Prints the answer of an application query; the exit status says yes or no.
int runQuery(const Options& options) {
    const char* app = options.arguments[0].c_str();
    const std::string& c = options.command;
    auto answerYesNo = [](bool yes) {
        printLine(yes ? "1" : "0");
        return yes ? kExitYes : kExitNo;
    };
    if (c == "installed") return answerYesNo(isAppInstalled(app) != 0);
    if (c == "running") return answerYesNo(isAppRunning(app) != 0);
    if (c == "pid") {
        const int32_t pid = getProcessId(app);
        printLine(std::to_string(pid));
        return pid > 0 ? kExitYes : kExitNo;
    }
    if (c == "path") {
        const int32_t length = getAppPathLen(app);
        std::u16string path(static_cast<std::size_t>(length) + 1, u'\0');
        int32_t capacity = length + 1;
        if (length > 0) getAppPath(app, path.data(), &capacity);
        path.resize(static_cast<std::size_t>(length));
        printLine(fromUtf16Units(path));
        return length > 0 ? kExitYes : kExitNo;
    }
    uint8_t focus = options.focus ? 1 : 0;
    const std::string commandLine = options.arguments.size() > 1 ? options.arguments[1] : "";
    return answerYesNo(launchApp(app, &focus, commandLine.c_str()) != 0);
}

int runMessagingCommand(const Options& options) {
    if (options.command == "send") return runSend(options);
    if (options.command == "register")
        return runRegistration(options.arguments, true, peerOf(options));
    if (options.command == "unregister")
        return runRegistration(options.arguments, false, peerOf(options));
    if (options.command == "feature") return runFeature(options);
    return runQuery(options);
}

int runWho();

// One stdin command of a listener; false for "quit".
bool runStdinCommand(const std::string& line, const Options& base) {
    if (line.find_first_not_of(" \t") == std::string::npos) return true;
    const auto parsed = kestrel::tool::parseCommandLine(line, base);
    if (!parsed.options) {
        printLine("bad command: " + parsed.error);
        return true;
    }
    if (parsed.options->command == "quit") return false;
    if (parsed.options->command == "listen" || parsed.options->command == "monitor") {
        printLine("bad command: " + parsed.options->command +
                  " runs on its own, not while listening");
        return true;
    }
    if (parsed.options->command == "who") {
        runWho();
        return true;
    }
    runMessagingCommand(*parsed.options);
    return true;
}

int runListen(const Options& options, const SignalWatch& signals) {
    for (const std::string& type : options.registerTypes) {
        if (runRegistration({type}, true, peerOf(options)) != kExitYes) return kExitNo;
    }
    printLine("listening as " + options.appID);
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(options.timeoutSec));
    bool readStdin = options.commands;
    std::string pending;
    for (;;) {
        {
            const trellis::MutexLock lock(inbox.mutex);
            if (options.count > 0 && inbox.received >= options.count) return 0;
        }
        if (options.timeoutSec > 0 && Clock::now() >= deadline) return 0;
        pollfd fds[2] = {{signals.descriptor(), POLLIN, 0},
                         {readStdin ? STDIN_FILENO : -1, POLLIN, 0}};
        if (poll(fds, 2, 50) <= 0) continue;
        if ((fds[0].revents & POLLIN) != 0) return 0;
        if ((fds[1].revents & (POLLIN | POLLHUP)) == 0) continue;
        char buffer[4096];
        const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            readStdin = false;
            continue;
        }
        pending.append(buffer, static_cast<std::size_t>(got));
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (!runStdinCommand(line, options)) return 0;
        }
    }
}

bool isQuery(const std::string& command) {
    return command == "installed" || command == "running" || command == "path" ||
           command == "pid" || command == "launch";
}

int runMonitor(const Options& options, const SignalWatch& signals) {
    std::string error;
    const int status = kestrel::tool::runMonitor(
        {options.count, options.timeoutSec}, signals.descriptor(), printLine,
        [] {
            std::cerr << "kestrel: monitoring Deliver, Forward, Broadcast and Activate on the bus"
                      << std::endl;
        },
        &error);
    if (status != kExitYes) std::cerr << "kestrel: " << error << "\n";
    return status;
}

int runWho() {
    std::vector<kestrel::tool::ParticipantEntry> participants;
    std::string error;
    if (!kestrel::tool::listParticipants(participants, &error)) {
        std::cerr << "kestrel: " << error << "\n";
        return kExitNoAnswer;
    }
    for (const std::string& line : kestrel::tool::participantTable(participants)) printLine(line);
    return kExitYes;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--help") {
            std::cout << kestrel::tool::kUsage;
            return 0;
        }
    }
    const auto parsed =
        kestrel::tool::parseOptions(std::vector<std::string>(argv + 1, argv + argc));
    for (const std::string& warning : parsed.warnings)
        std::cerr << "kestrel: warning: " << warning << "\n";
    if (!parsed.options) {
        std::cerr << "kestrel: " << parsed.error << "\n\n" << kestrel::tool::kUsage;
        return kExitUsage;
    }
    const Options& options = *parsed.options;
    if (options.showVersion) {
        std::cout << "kestrel " << TRELLIS_VERSION << "\n";
        return kExitYes;
    }
    verboseLog = options.verbose;
    answerFeatures = options.answerFeatures;
    if (isQuery(options.command)) return runQuery(options);
    if (options.command == "who") return runWho();
    const SignalWatch signals;
    if (options.command == "monitor") return runMonitor(options, signals);
    if (options.appVersionGiven) setenv("KESTREL_APP_VERSION", options.appVersion.c_str(), 1);
    if (initializeKestrel(&toolLog, options.appID.c_str(), &onMessage) != 0) {
        std::cerr << "kestrel: could not join the bus as " << options.appID << "\n";
        return kExitNoAnswer;
    }
    const int status =
        options.command == "listen" ? runListen(options, signals) : runMessagingCommand(options);
    closeKestrel();
    return status;
}
