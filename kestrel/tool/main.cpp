// `kestrel`: an external application on libKestrelWrapper.so for the command
// line. It joins the bus as an application id, prints what arrives, registers
// message types with the service, sends messages, asks for feature
// capabilities, and runs the library's application queries; without joining
// it watches the bus, lists the participants and shows a Trellis instance's
// routes. The library calls back on its own thread; stdout lines are written
// under one mutex, as text or (--json) one JSON object a line.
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
#include "kestrel/tool/json_text.h"
#include "kestrel/tool/output_text.h"
#include "kestrel/tool/participant_list.h"
#include "kestrel/tool/route_view.h"
#include "kestrel/tool/tool_options.h"
#include "trellis/kestrel_wrapper.h"
#include "util/control_escape.h"
#include "util/mutex.h"
#include "util/quoted_text.h"
#include "util/signal_watch.h"
#include "util/thread_annotations.h"
#include "util/utf8_codec.h"
#include "util/wide_format.h"
#include "util/xml_escape.h"

namespace {

using kestrel::jsonObject;
using kestrel::JsonText;
using kestrel::kExitNo;
using kestrel::kExitNoAnswer;
using kestrel::kExitUsage;
using kestrel::kExitYes;
using kestrel::Options;
using kestrel::shownText;
using trellis::fromUtf16;
using trellis::fromUtf16Units;
using trellis::quoted;
using trellis::SignalWatch;
using trellis::toUtf16;
using trellis::xmlEscaped;
using Clock = std::chrono::steady_clock;

// Put before a bare message type to form the full name on the wire, and compared with incoming
// names in onMessage.
constexpr const char* kPrefix = "kestrel.SuiteMessage.";
constexpr const char* kRegisterType = "VTSC.Pergola.RegisterMsg";
constexpr const char* kUnregisterType = "VTSC.Pergola.UnRegisterMsg";
constexpr const char* kFeatureRequestType = "vtsc.vlxproduct.featureCapabilityRequest";
constexpr const char* kFeatureResponseType = "vlxproduct.app.featureCapabilityResponse";
// Used by runFeature when no positive time-out was given.
constexpr double kDefaultFeatureTimeoutSec = 5.0;

// Guards stdout lines, log records and printError, which come from the main thread and the
// library's thread. It is taken for the writing alone and is not recursive, so code that holds it
// must not call printLine.
trellis::Mutex outputMutex;

// Text, newline and flush happen under one lock, so lines of two threads do not mix. The flush
// lets a program reading through a pipe see each line at once instead of when the buffer fills.
void printLine(const std::string& line) {
    const trellis::MutexLock lock(outputMutex);
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// These two are set in main before the library is given its callbacks and are not changed
// afterwards, which is why both threads read them without a lock.
bool verboseLog = false;
bool jsonOutput = false;

// WARN (40) and above; everything with --verbose. A record may quote a peer's
// texts, so it is escaped as the own log escapes.
constexpr int32_t kWarnLevel = 40;

int toolLog(int32_t level, const char16_t*, const char16_t* category, const char16_t*,
            const char16_t*, const char16_t* format, ...) {
    if (level < kWarnLevel && !verboseLog) return 0;
    va_list args;
    va_start(args, format);
    // Formatting and escaping are done before the output lock is taken, apart from the escape of
    // the text itself, so a long record delays other output little.
    const std::u16string text = trellis::formatWide(format, args);
    va_end(args);
    const std::string shownCategory =
        fromUtf16Units(trellis::controlEscaped(category != nullptr ? category : u""));
    const trellis::MutexLock lock(outputMutex);
    std::fprintf(stderr, "kestrel log %d %s: %s\n", level, shownCategory.c_str(),
                 fromUtf16Units(trellis::controlEscaped(text)).c_str());
    return 0;
}

// What arrived, shared between the library's thread and the main thread.
struct Inbox {
    trellis::Mutex mutex;
    // Signalled by onMessage after each arrival, whatever its kind, so a waiter has to check its
    // own condition again after waking.
    trellis::CondVar changed;
    // Both counters only grow. A waiter remembers an earlier value and looks for a larger one,
    // which needs no reset between commands.
    long received GUARDED_BY(mutex) = 0;
    long featureAnswers GUARDED_BY(mutex) = 0;
    std::string lastFeatureAnswer GUARDED_BY(mutex);
};

Inbox inbox;
// Set in main before the library gets onMessage, then only read.
bool answerFeatures = false;

// Declared ahead of its definition because the answer to a feature request, sent from inside
// onMessage, needs it.
int32_t send(const std::string& name, const std::string* payload, const std::string& peer,
             bool skip);

// A feature request answered here: this tool implements no feature.
void answerFeatureRequest(const KestrelMessage& message) {
    const std::string request = fromUtf16(message.payload);
    // A fixed document. Its status text is "failure", so a kestrel tool that asked and reads it
    // with featureStatus ends with kExitNo.
    const std::string payload =
        "<response><type>featureCapabilityResponse</type><feature/><status>failure</status>"
        "<error id=\"Feature not implemented\"/><request-id/></response>";
    const int32_t result = send(std::string(kPrefix) + kFeatureResponseType, &payload,
                                message.peerAppID != nullptr ? message.peerAppID : "", false);
    if (jsonOutput) {
        printLine(jsonObject([&](JsonText& json) {
            json.field("event", "answered")
                .field("request", request)
                .field("result", int64_t{result});
        }));
        return;
    }
    printLine("answered feature request " + quoted(request) + ": result " + std::to_string(result));
}

// The library's callback for each message. It prints, then answers a feature request if asked to,
// and counts last, so a listener that stops at its message count does so after the line was
// printed and the answer sent. It returns 1 for a null message and 0 otherwise.
int32_t onMessage(KestrelMessage* message) {
    if (message == nullptr) return 1;
    const std::string name = fromUtf16(message->messageName);
    const std::string from = message->peerAppID != nullptr ? message->peerAppID : "";
    const std::string version = message->peerAppVersion != nullptr ? message->peerAppVersion : "";
    // A missing payload stays apart from an empty one: JSON shows null or an empty string, the
    // text form shows (null) or a pair of quotes.
    std::optional<std::string> payload;
    if (message->payload != nullptr) payload = fromUtf16(message->payload);
    if (jsonOutput) {
        const kestrel::Moment at = kestrel::momentNow();
        printLine(jsonObject([&](JsonText& json) {
            json.field("event", "received")
                .field("time", kestrel::isoTime(at.realtimeUsec))
                .field("timeUsec", at.realtimeUsec)
                .field("name", name)
                .field("from", from)
                .field("version", version)
                .field("skipServiceForward", message->skipServiceForward != 0)
                .field("payload", payload);
        }));
    } else {
        printLine("received name=" + quoted(name) + " from=" + quoted(from) +
                  " version=" + quoted(version) +
                  " skipServiceForward=" + std::to_string(message->skipServiceForward) +
                  " payload=" + (payload ? quoted(*payload) : "(null)"));
    }
    const bool isFeatureRequest = name == std::string(kPrefix) + kFeatureRequestType;
    if (isFeatureRequest && answerFeatures) answerFeatureRequest(*message);
    // The inbox is locked only from here on. Printing and sending above may take time and take
    // other locks, and the main thread must not be held up by them.
    const trellis::MutexLock lock(inbox.mutex);
    ++inbox.received;
    if (name == std::string(kPrefix) + kFeatureResponseType) {
        ++inbox.featureAnswers;
        // Each answer replaces the one before; runFeature copies the text under the same mutex.
        inbox.lastFeatureAnswer = message->payload != nullptr ? fromUtf16(message->payload) : "";
    }
    inbox.changed.signalAll();
    return 0;
}

int32_t send(const std::string& name, const std::string* payload, const std::string& peer,
             bool skip) {
    // The message below stores bare pointers into these two strings, so they must live until
    // sendMessage returns.
    const std::u16string name16 = toUtf16(name.c_str());
    const std::u16string payload16 =
        payload != nullptr ? toUtf16(payload->c_str()) : std::u16string();
    KestrelMessage message{};
    message.messageName = name16.c_str();
    // A null payload is passed on as null, not as an empty text, so the receiver can tell the two
    // apart.
    message.payload = payload != nullptr ? payload16.c_str() : nullptr;
    message.peerAppID = peer.c_str();
    message.peerAppVersion = "";
    message.skipServiceForward = skip ? 1 : 0;
    return sendMessage(&message);
}

// Broadcast wins over a named receiver, and without either the configured service is addressed. An
// empty result means everyone, which describePeer and peerValue rely on.
std::string peerOf(const Options& options) {
    if (options.broadcast) return "";
    if (options.to) return *options.to;
    return kestrel::readSettings().serviceAppID;
}

std::string describePeer(const std::string& peer) {
    return peer.empty() ? "everyone" : shownText(peer);
}

// The peer in JSON: null for everyone.
std::optional<std::string> peerValue(const std::string& peer) {
    if (peer.empty()) return std::nullopt;
    return peer;
}

int runSend(const Options& options) {
    // Without the raw option the argument is a message type and gets the prefix:
    // "vtsc.demo.Annotate" is sent as "kestrel.SuiteMessage.vtsc.demo.Annotate".
    const std::string name = options.raw ? options.arguments[0] : kPrefix + options.arguments[0];
    const std::string* payload = options.arguments.size() > 1 ? &options.arguments[1] : nullptr;
    const std::string peer = peerOf(options);
    long failed = 0;
    int32_t last = 0;
    for (long i = 0; i < options.repeat; ++i) {
        // A failure does not stop the series. The printed result is that of the last send, while
        // the exit status depends on the failure count: if the third of five sends fails, the
        // result is 0 with one failure, and the status is kExitNo.
        last = send(name, payload, peer, options.skipForward);
        if (last != 0) ++failed;
    }
    if (options.json) {
        printLine(jsonObject([&](JsonText& json) {
            json.field("event", "sent")
                .field("name", name)
                .field("to", peerValue(peer))
                .field("result", int64_t{last})
                .field("times", int64_t{options.repeat})
                .field("failed", int64_t{failed});
        }));
        return failed == 0 ? kExitYes : kExitNo;
    }
    std::string line =
        "sent " + quoted(name) + " to " + describePeer(peer) + ": result " + std::to_string(last);
    // The text line mentions the counts for a repeated send alone; the JSON object carries them
    // for a single one too.
    if (options.repeat != 1)
        line += " (" + std::to_string(options.repeat) + " times, " + std::to_string(failed) +
                " failed)";
    printLine(line);
    return failed == 0 ? kExitYes : kExitNo;
}

std::string registrationDocument(const std::vector<std::string>& types) {
    std::string xml = "<msgTypes>";
    // A type may hold characters such as an ampersand that would break the document, so each one
    // is escaped on its own and the surrounding elements are not.
    for (const std::string& type : types) xml += "<msgType>" + xmlEscaped(type) + "</msgType>";
    return xml + "</msgTypes>";
}

// All types travel in one message, so there is a single result for the whole list. The two
// directions differ just in the message type and in the words printed.
int runRegistration(const std::vector<std::string>& types, bool add, const std::string& peer) {
    const std::string payload = registrationDocument(types);
    const int32_t result =
        send(std::string(kPrefix) + (add ? kRegisterType : kUnregisterType), &payload, peer, false);
    if (jsonOutput) {
        printLine(jsonObject([&](JsonText& json) {
            json.field("event", add ? "registered" : "unregistered")
                .key("types")
                .values(types)
                .field("with", peerValue(peer))
                .field("result", int64_t{result});
        }));
        return result == 0 ? kExitYes : kExitNo;
    }
    std::string list;
    for (const std::string& type : types) list += (list.empty() ? "" : " ") + shownText(type);
    printLine(std::string(add ? "registered " : "unregistered ") + list + " with " +
              describePeer(peer) + ": result " + std::to_string(result));
    return result == 0 ? kExitYes : kExitNo;
}

// The text of the answer's first status element ("success", "failure").
std::string featureStatus(const std::string& answer) {
    const std::string open = "<status>";
    const auto start = answer.find(open);
    if (start == std::string::npos) return {};
    // The search for the closing tag starts at the opening one, so an earlier stray closing tag is
    // passed over.
    const auto end = answer.find("</status>", start);
    // The opening tag is 8 characters long. If it starts at 20 and the closing tag at 35, the text
    // starts at 28 and has 35 - 20 - 8 = 7 characters, as "success" has. A missing closing tag
    // gives an empty text, which runFeature treats as not successful.
    return end == std::string::npos ? std::string()
                                    : answer.substr(start + open.size(), end - start - open.size());
}

// Sends the request from the main thread and sleeps until onMessage, on the library's thread, has
// counted a new answer or the time is up. The exit status tells apart yes, no and no answer.
int runFeature(const Options& options) {
    long answersBefore = 0;
    {
        const trellis::MutexLock lock(inbox.mutex);
        // Taken before sending, because the answer can arrive on the other thread before send
        // returns. A count read after the send could already include it, and the wait would then
        // run into the time-out.
        answersBefore = inbox.featureAnswers;
    }
    const std::string payload = "<request><feature>" + xmlEscaped(options.arguments[0]) +
                                "</feature><request-id>" + xmlEscaped(options.requestID) +
                                "</request-id></request>";
    const std::string peer = peerOf(options);
    const int32_t result = send(std::string(kPrefix) + kFeatureRequestType, &payload, peer, false);
    if (options.json) {
        printLine(jsonObject([&](JsonText& json) {
            json.field("event", "asked")
                .field("peer", peerValue(peer))
                .field("feature", options.arguments[0])
                .field("result", int64_t{result});
        }));
    } else {
        printLine("asked " + describePeer(peer) + " for feature " + quoted(options.arguments[0]) +
                  ": result " + std::to_string(result));
    }
    // A request that could not be sent will have no answer, so the wait is skipped.
    if (result != 0) return kExitNoAnswer;
    const double timeout = options.timeoutSec > 0 ? options.timeoutSec : kDefaultFeatureTimeoutSec;
    // Counted from the end of the send on the steady clock, so the full time-out is left for the
    // answer and a change of the wall clock does not matter.
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(timeout));
    bool answered = false;
    std::string answer;
    {
        const trellis::MutexLock lock(inbox.mutex);
        // Checked before the first wait: an answer that is already in has given its signal, and
        // waiting for another would lose it.
        answered = inbox.featureAnswers > answersBefore;
        while (!answered) {
            const bool timedOut = !inbox.changed.waitUntil(inbox.mutex, deadline);
            // Looked at again after each wake-up, since other messages signal too, and before the
            // time-out is acted on, so an answer that comes at the last moment still counts.
            answered = inbox.featureAnswers > answersBefore;
            if (timedOut) break;
        }
        // Copied while the lock is held, as a further answer could replace the text once it is
        // released.
        answer = inbox.lastFeatureAnswer;
    }
    if (!answered) {
        if (options.json) {
            printLine(jsonObject([&](JsonText& json) {
                json.field("event", "no-answer").field("timeoutSec", timeout);
            }));
        } else {
            printLine("no feature answer within " + std::to_string(timeout) + " s");
        }
        return kExitNoAnswer;
    }
    return featureStatus(answer) == "success" ? kExitYes : kExitNo;
}

// Prints the answer of an application query; the exit status says yes or no.
// In JSON: {"appID": APP, COMMAND-ANSWER: value} ("running": true, "pid": 42,
// "path": "/usr/bin/x", "launched": false).
int runQuery(const Options& options) {
    const std::string& app = options.arguments[0];
    const std::string& c = options.command;
    // Shared ending of the queries. The value keeps its own type, so JsonText writes a bool, a
    // number or a string as fits; `yes` alone decides the exit status, whichever form is printed.
    auto answer = [&](const char* field, auto value, const std::string& text, bool yes) {
        if (options.json) {
            printLine(
                jsonObject([&](JsonText& json) { json.field("appID", app).field(field, value); }));
        } else {
            printLine(text);
        }
        return yes ? kExitYes : kExitNo;
    };
    auto yesNo = [&](const char* field, bool yes) {
        return answer(field, yes, yes ? "1" : "0", yes);
    };
    if (c == "installed") return yesNo("installed", isAppInstalled(app.c_str()) != 0);
    if (c == "running") return yesNo("running", isAppRunning(app.c_str()) != 0);
    if (c == "pid") {
        const int32_t pid = getProcessId(app.c_str());
        // The number is printed as it came, but only a positive one counts as a running process.
        return answer("pid", int64_t{pid}, std::to_string(pid), pid > 0);
    }
    if (c == "path") {
        const int32_t length = getAppPathLen(app.c_str());
        // One unit more than the length leaves room for a terminator: a length of 10 gives a
        // buffer and a capacity of 11, and the resize below cuts it back to 10. A length of 0 or
        // less is taken as 0, getAppPath is not called, and the empty path ends with kExitNo.
        std::u16string path(static_cast<std::size_t>(std::max(length, 0)) + 1, u'\0');
        int32_t capacity = std::max(length, 0) + 1;
        if (length > 0) getAppPath(app.c_str(), path.data(), &capacity);
        path.resize(static_cast<std::size_t>(std::max(length, 0)));
        const std::string text = fromUtf16Units(path);
        return answer("path", text, kestrel::shownLine(text), length > 0);
    }
    // Reached by every command not matched above, not just launch. A new query has to be tested
    // before this point, or it would start an application.
    uint8_t focus = options.focus ? 1 : 0;
    const std::string commandLine = options.arguments.size() > 1 ? options.arguments[1] : "";
    return yesNo("launched", launchApp(app.c_str(), &focus, commandLine.c_str()) != 0);
}

int runMessagingCommand(const Options& options) {
    if (options.command == "send") return runSend(options);
    if (options.command == "register")
        return runRegistration(options.arguments, true, peerOf(options));
    if (options.command == "unregister")
        return runRegistration(options.arguments, false, peerOf(options));
    if (options.command == "feature") return runFeature(options);
    // Whatever is not a messaging command goes on to runQuery. From the command line main has
    // already handled the queries, so this serves mainly the commands a listener reads from stdin.
    return runQuery(options);
}

// Errors go to stderr, so they do not disturb the JSON or text lines on stdout, and they share the
// output mutex to keep lines whole.
void printError(const std::string& error) {
    const trellis::MutexLock lock(outputMutex);
    std::fprintf(stderr, "kestrel: %s\n", error.c_str());
}

int runWho(const Options& options) {
    std::vector<kestrel::ParticipantEntry> participants;
    std::string error;
    // Failing to list is reported as no answer; an empty list is a valid result and ends with
    // kExitYes.
    if (!kestrel::listParticipants(participants, &error)) {
        printError(error);
        return kExitNoAnswer;
    }
    if (options.json) {
        for (const auto& participant : participants)
            printLine(kestrel::participantJson(participant));
        return kExitYes;
    }
    for (const std::string& line : kestrel::participantTable(participants)) printLine(line);
    return kExitYes;
}

// The instance routes and explain ask: --to, else the service.
std::string routeTarget(const Options& options) {
    return options.to ? *options.to : kestrel::readSettings().serviceAppID;
}

int runRoutes(const Options& options) {
    using kestrel::RouteQueryStatus;
    const std::string target = routeTarget(options);
    const kestrel::RouteQuery query = kestrel::queryRoutes(target);
    if (query.status != RouteQueryStatus::Answered) {
        // A peer without route tables is a definite no, while other failures leave the question
        // open, hence the two exit statuses.
        if (query.status == RouteQueryStatus::NotSupported) {
            printError(shownText(target) + " is not a Trellis instance: it has no route tables");
            return kExitNo;
        }
        printError("cannot ask " + shownText(target) + " for its routes: " + query.detail);
        return kExitNoAnswer;
    }
    const std::string pattern = options.arguments.empty() ? "" : options.arguments[0];
    bool any = false;
    for (const auto& entry : query.routes.types) {
        // The status is yes if at least one selected type leads to a host applet or an
        // application. A type with both lists empty may still be shown, but does not count.
        any = any || (kestrel::typeSelected(pattern, entry.messageType) &&
                      (!entry.hostApplets.empty() || !entry.applications.empty()));
    }
    if (options.json) {
        printLine(kestrel::routesJson(query.routes, pattern));
    } else {
        for (const std::string& line : kestrel::routeTable(query.routes, pattern)) printLine(line);
    }
    return any ? kExitYes : kExitNo;
}

int runExplain(const Options& options) {
    using kestrel::RouteQueryStatus;
    kestrel::ExplainRequest request;
    request.type = options.arguments[0];
    request.senderAppID = options.appID;
    // A version given on the command line goes before the configured one, since explain does not
    // join the bus and so has no version of its own there.
    request.senderVersion =
        options.appVersionGiven ? options.appVersion : kestrel::readSettings().appVersion;
    request.targetAppID = routeTarget(options);
    request.serviceAppID = kestrel::readSettings().serviceAppID;
    const kestrel::RouteQuery target = kestrel::queryRoutes(request.targetAppID);
    std::optional<kestrel::RouteQuery> service;
    // The service is asked as a second step only if the target answered, is not the service itself
    // and has a different id. Otherwise `service` stays empty, which saves a second query that
    // might run into a time-out.
    if (target.status == RouteQueryStatus::Answered && !target.routes.isService &&
        request.targetAppID != request.serviceAppID) {
        service = kestrel::queryRoutes(request.serviceAppID);
    }
    const kestrel::Explanation explanation = kestrel::explainRoute(request, target, service);
    for (const std::string& line : explanation.lines()) printLine(line);
    return explanation.status;
}

// One stdin command of a listener; false for "quit".
bool runStdinCommand(const std::string& line, const Options& base) {
    if (line.find_first_not_of(" \t") == std::string::npos) return true;
    // The listener's own options are the base for each command.
    const auto parsed = kestrel::parseCommandLine(line, base);
    auto bad = [&](const std::string& error) {
        if (base.json) {
            printLine(jsonObject(
                [&](JsonText& json) { json.field("event", "bad-command").field("error", error); }));
        } else {
            printLine("bad command: " + error);
        }
        // An error in one command is reported and listening goes on, so a mistyped line does not
        // end the session.
        return true;
    };
    if (!parsed.options) return bad(parsed.error);
    const Options& options = *parsed.options;
    if (options.showHelp) {
        printLine(kestrel::kUsage);
        return true;
    }
    if (options.command == "quit") return false;
    // Both run a loop of their own until stopped, and the listener's loop would stand still
    // meanwhile.
    if (options.command == "listen" || options.command == "monitor")
        return bad(options.command + " runs on its own, not while listening");
    if (options.command == "who") {
        // The exit status of this and the commands below is dropped; what they print is the result
        // the user sees. They run on the main thread, so stdin and signals wait until they return.
        runWho(options);
    } else if (options.command == "routes") {
        runRoutes(options);
    } else if (options.command == "explain") {
        runExplain(options);
    } else {
        runMessagingCommand(options);
    }
    return true;
}

// Registers the requested types, then loops until the message count, the time-out, a signal or a
// quit command ends it. Messages are printed by onMessage on the library's thread; this loop
// watches the counter and runs the commands from stdin.
int runListen(const Options& options, const SignalWatch& signals) {
    for (const std::string& type : options.registerTypes) {
        // The first registration that fails ends the command before it reports that it is
        // listening. Types registered until then are not unregistered here.
        if (runRegistration({type}, true, peerOf(options)) != kExitYes) return kExitNo;
    }
    if (options.json) {
        printLine(jsonObject([&](JsonText& json) {
            json.field("event", "listening").field("appID", options.appID);
        }));
    } else {
        printLine("listening as " + shownText(options.appID));
    }
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(options.timeoutSec));
    bool readStdin = options.commands;
    std::string pending;
    for (;;) {
        {
            const trellis::MutexLock lock(inbox.mutex);
            // Counts from the joining of the bus, so messages that came during the registrations
            // above are included. A count of 0 means no limit.
            if (options.count > 0 && inbox.received >= options.count) return 0;
        }
        if (options.timeoutSec > 0 && Clock::now() >= deadline) return 0;
        // poll ignores an entry with a negative descriptor, so stdin is left out when commands are
        // off or its input has ended.
        pollfd fds[2] = {{signals.descriptor(), POLLIN, 0},
                         {readStdin ? STDIN_FILENO : -1, POLLIN, 0}};
        // An arriving message does not wake poll, so the wait is limited to 50 ms and the count
        // and deadline above are looked at again at about that pace. An interrupted poll takes the
        // same way.
        if (poll(fds, 2, 50) <= 0) continue;
        if ((fds[0].revents & POLLIN) != 0) return 0;
        // A pipe whose writer has gone may report POLLHUP without POLLIN. Accepting it leads to
        // the read below, which then finds the end of input.
        if ((fds[1].revents & (POLLIN | POLLHUP)) == 0) continue;
        char buffer[4096];
        const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            // The end of stdin stops the commands, not the listening. Were it polled further, it
            // would report ready at once each time and the loop would spin.
            readStdin = false;
            continue;
        }
        pending.append(buffer, static_cast<std::size_t>(got));
        // One read may bring several commands or part of one, so the rest stays in `pending`.
        // Reading "who\nrou" runs who and keeps "rou"; when "tes\n" follows, routes is run.
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            const std::string line = pending.substr(0, end);
            // The line was copied out before it is removed, and it is removed before it runs, so
            // the next search starts at the following command.
            pending.erase(0, end + 1);
            if (!runStdinCommand(line, options)) return 0;
        }
    }
}

// Commands that main runs before joining the bus. The list must agree with the branches of
// runQuery, where launch is the one left over.
bool isQuery(const std::string& command) {
    return command == "installed" || command == "running" || command == "path" ||
           command == "pid" || command == "launch";
}

int runMonitor(const Options& options, const SignalWatch& signals) {
    kestrel::MonitorSettings settings;
    settings.count = options.count;
    settings.timeoutSec = options.timeoutSec;
    settings.json = options.json;
    settings.timeFormat = options.timeFormat;
    settings.filter.kinds = options.kinds;
    // For monitor the positional arguments are the patterns for message types.
    settings.filter.types = options.arguments;
    settings.filter.from = options.fromIDs;
    settings.filter.to = options.toIDs;
    std::string error;
    // Lines go to stdout through printLine, the same path as the tool's other output, while the
    // notice in the callback goes to stderr so that a reader of stdout gets traffic alone.
    const int status = kestrel::runMonitor(
        settings, signals.descriptor(), printLine,
        [] {
            std::cerr << "kestrel: monitoring Deliver, Forward, Broadcast and Activate on the bus"
                      << std::endl;
        },
        &error);
    if (status != kExitYes) printError(error);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    const auto parsed = kestrel::parseOptions(std::vector<std::string>(argv + 1, argv + argc));
    // Warnings come before the check for errors, so they are shown even when the options are
    // refused.
    for (const std::string& warning : parsed.warnings)
        std::cerr << "kestrel: warning: " << warning << "\n";
    if (!parsed.options) {
        std::cerr << "kestrel: " << parsed.error << "\n"
                  << "Try 'kestrel --help' for more information.\n";
        return kExitUsage;
    }
    const Options& options = *parsed.options;
    if (options.showHelp) {
        std::cout << kestrel::kUsage;
        return kExitYes;
    }
    if (options.showVersion) {
        std::cout << "kestrel " << TRELLIS_VERSION << "\n";
        return kExitYes;
    }
    // These flags are read by the callbacks on the library's thread, so they must be set before
    // initializeKestrel below.
    verboseLog = options.verbose;
    jsonOutput = options.json;
    answerFeatures = options.answerFeatures;
    if (isQuery(options.command)) return runQuery(options);
    if (options.command == "who") return runWho(options);
    if (options.command == "routes") return runRoutes(options);
    if (options.command == "explain") return runExplain(options);
    // Created before the library starts, and it outlives the loops of runListen and runMonitor,
    // which poll its descriptor.
    const SignalWatch signals;
    if (options.command == "monitor") return runMonitor(options, signals);
    // Done before initializeKestrel, so the value is in place when the library starts, and because
    // setenv must not run while another thread may read the environment. The last argument lets it
    // replace a value that is already set.
    if (options.appVersionGiven) setenv("KESTREL_APP_VERSION", options.appVersion.c_str(), 1);
    if (initializeKestrel(&toolLog, options.appID.c_str(), &onMessage) != 0) {
        printError("could not join the bus as " + shownText(options.appID));
        return kExitNoAnswer;
    }
    const int status =
        options.command == "listen" ? runListen(options, signals) : runMessagingCommand(options);
    // The callbacks use the inbox and the output mutex, which are destroyed after main returns, so
    // the library is closed while they still exist.
    closeKestrel();
    return status;
}
