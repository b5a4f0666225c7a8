// What routing a host command costs beyond the work it must do anyway.
// processMessage of a command whose type 0, 10 or 100 applets registered,
// with 1,000 other types in the table, through the loaded library; beside it
// two dispatchers that do the same deliveries without Trellis:
//   minimal  one map lookup, the same record copies, the same host calls,
//            the outward copy handed to the messaging library;
//   fair     everything routing a command is required to do, written
//            plainly: the two log calls, the query check, the three locks,
//            the external lookup, the source fill of every delivery, the
//            UTF-8 peer texts of the outward send.
// All three call the same quiet host functions and the same messaging
// library that does nothing. Each row reports its heap allocations per
// command ("allocs"); the per-iteration functions are not inlined, so that
// callgrind can count their instructions alone:
//   valgrind --tool=callgrind --toggle-collect='*routeOnce*' ...
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include "bench/support/allocation_count.h"
#include "bench/support/quiet_trellis.h"
#include "entry/command_record.h"
#include "tests/support/host_command.h"
#include "util/mutex.h"
#include "util/string_utils.h"

namespace trellis::bench {
namespace {

using test::ArgsBlock;
using test::HostCommand;

constexpr int kOtherTypes = 1000;
constexpr int kAllocationCalls = 1000;
constexpr const char16_t* kRoutedType = u"routed.type";

HostCommand routedCommand() {
    HostCommand command;
    command.targetType = u"Applet";
    command.targetID = u"vtsc.target";
    command.sourceID = u"VTSC.Sender";
    command.message = kRoutedType;
    command.xmlData = u"<payload><item>1</item></payload>";
    return command;
}

std::u16string appletID(int n) { return numbered(u"VTSC.Applet", n); }

template <typename Work>
void measure(benchmark::State& state, Work&& work) {
    state.counters["allocs"] = allocationsPerCall(kAllocationCalls, work);
    for (auto _ : state) work();
}

// ---- Trellis ----

[[gnu::noinline]] void routeOnce(QuietTrellis& trellis, CommandArgs& args) {
    benchmark::DoNotOptimize(trellis.processMessage(args));
}

void BM_ProcessMessage(benchmark::State& state) {
    QuietTrellis trellis;
    for (int other = 0; other < kOtherTypes; ++other) {
        trellis.registerApplet(numbered(u"other.", other), u"A");
    }
    for (int applet = 0; applet < state.range(0); ++applet) {
        trellis.registerApplet(kRoutedType, appletID(applet));
    }
    ArgsBlock block(routedCommand());
    measure(state, [&] { routeOnce(trellis, block.block()); });
}
BENCHMARK(BM_ProcessMessage)->Arg(0)->Arg(10)->Arg(100);

// ---- The minimal dispatcher ----

struct MinimalEntry {
    std::u16string targetID, targetVersion, targetInstance;
};

// A fresh record for one applet, as routing builds it.
CommandRecord deliveryTo(const MinimalEntry& target, const CommandRecord& command) {
    CommandRecord delivery;
    delivery.targetType = u"Applet";
    delivery.targetID = target.targetID;
    delivery.targetVersion = target.targetVersion;
    delivery.targetInstanceID = target.targetInstance;
    delivery.message = command.message;
    delivery.xmlData = command.xmlData;
    delivery.isAsync = true;
    return delivery;
}

struct MinimalDispatcher {
    std::map<std::u16string, std::vector<MinimalEntry>> table;
    HostSendFn send = &quietSend;
    KestrelSendMessageFn sendMessage = nullptr;
};

// Look the type up, copy the command into a record, build one record per
// applet and hand each to the host, then hand the command to its own target.
[[gnu::noinline]] void dispatchMinimally(const MinimalDispatcher& dispatcher, CommandArgs& args) {
    const CommandRecord command = CommandRecord::fromArgs(args);
    std::vector<MinimalEntry> targets;
    const auto found = dispatcher.table.find(command.message);
    if (found != dispatcher.table.end())
        targets = found->second;  // a copy, as a plain router takes
    for (const MinimalEntry& target : targets) {
        CommandRecord delivery = deliveryTo(target, command);
        HostReleaseFn release = nullptr;
        benchmark::DoNotOptimize(dispatcher.send(delivery.toArgs(), &release));
    }
    CommandRecord outward(command);
    KestrelMessage message{};
    message.messageName = outward.message.c_str();
    message.payload = outward.xmlData.c_str();
    benchmark::DoNotOptimize(dispatcher.sendMessage(&message));
}

void BM_MinimalDispatcher(benchmark::State& state) {
    const QuietKestrel kestrel;
    MinimalDispatcher dispatcher;
    dispatcher.sendMessage = kestrel.sendMessage;
    for (int other = 0; other < kOtherTypes; ++other) {
        dispatcher.table[numbered(u"other.", other)].push_back({u"A", u"", u""});
    }
    for (int applet = 0; applet < state.range(0); ++applet) {
        dispatcher.table[kRoutedType].push_back({appletID(applet), u"", u""});
    }
    benchmark::DoNotOptimize(dispatcher.send);
    ArgsBlock block(routedCommand());
    measure(state, [&] { dispatchMinimally(dispatcher, block.block()); });
}
BENCHMARK(BM_MinimalDispatcher)->Arg(0)->Arg(10)->Arg(100);

// ---- The fair dispatcher ----

struct FairExternalEntry {
    std::u16string appID, appVersion;
};

// The whole of what routing one command requires, in the plainest C++: a
// mutex and a map per table, copies out of them, a fresh record per delivery.
class FairDispatcher {
public:
    FairDispatcher(int applets, KestrelSendMessageFn sendFn) : sendMessage(sendFn) {
        for (int other = 0; other < kOtherTypes; ++other) {
            internalRoutes[numbered(u"other.", other)].push_back({u"A", u"", u""});
        }
        for (int applet = 0; applet < applets; ++applet) {
            internalRoutes[kRoutedType].push_back({appletID(applet), u"", u""});
        }
        benchmark::DoNotOptimize(send);
        benchmark::DoNotOptimize(log);
    }

    const char16_t* processMessage(const CommandArgs& args);

private:
    static bool isQuery(const std::u16string& message) {
        for (const char16_t* query : {u"getAppPathLen", u"getAppPath", u"launchApp",
                                      u"isAppInstalled", u"isAppRunning", u"getProcessId"}) {
            if (message == query) return true;
        }
        return false;
    }

    void fillSource(CommandRecord& record) const {
        if (record.sourceID.empty()) record.sourceID = appletIdentity[0];
        if (record.sourceVersion.empty()) record.sourceVersion = appletIdentity[1];
        if (record.sourceInstanceID.empty()) record.sourceInstanceID = appletIdentity[2];
    }

    HostSendFn send = &quietSend;
    HostLogFn log = &quietLog;
    KestrelSendMessageFn sendMessage;
    const std::u16string appletIdentity[3] = {u"VTSC.Trellis", u"1.0.0.0", u"1"};
    Mutex internalLock;
    std::map<std::u16string, std::vector<MinimalEntry>> internalRoutes GUARDED_BY(internalLock);
    Mutex externalLock;
    std::map<std::u16string, std::vector<FairExternalEntry>> externalRoutes
        GUARDED_BY(externalLock);
    Mutex startedUpLock;
    std::u16string startedUpAppID GUARDED_BY(startedUpLock) = u"vtsc.started";
    std::u16string startedUpAppVersion GUARDED_BY(startedUpLock) = u"2.0";
    bool shuttingDown = false;
};

const char16_t* FairDispatcher::processMessage(const CommandArgs& args) {
    log(10, u"Trellis", u"TrellisExternal", u"", u"", u"Message received from Core = %s",
        args.xmlData);
    if (shuttingDown) return u"Success";
    CommandRecord command = CommandRecord::fromArgs(args);
    if (command.message == u"ShuttingDown") shuttingDown = true;
    if (isQuery(command.message)) return u"";

    std::vector<MinimalEntry> targets;
    {
        const MutexLock locked(internalLock);
        const auto found = internalRoutes.find(command.message);
        if (found != internalRoutes.end()) targets = found->second;
    }
    for (const MinimalEntry& target : targets) {
        CommandRecord delivery = deliveryTo(target, command);
        fillSource(delivery);
        HostReleaseFn release = nullptr;
        benchmark::DoNotOptimize(send(delivery.toArgs(), &release));
    }
    if (!targets.empty()) {
        log(20, u"Trellis", u"MessageRouter", u"", u"",
            u"handleMsgFromCore: Found internal registered module for type : %s!",
            command.message.c_str());
    }
    {
        const MutexLock locked(startedUpLock);
        if (command.targetID == startedUpAppID) command.targetVersion = startedUpAppVersion;
    }

    std::vector<FairExternalEntry> externals;
    {
        const MutexLock locked(externalLock);
        const auto found = externalRoutes.find(command.message);
        if (found != externalRoutes.end()) externals = found->second;
    }
    const std::u16string name = u"kestrel.SuiteMessage." + command.message;
    bool targetIsExternal = false;
    for (const FairExternalEntry& external : externals) {
        const std::string peerAppID = StringUtils::ToUTF8(external.appID);
        const std::string peerAppVersion = StringUtils::ToUTF8(external.appVersion);
        KestrelMessage message{name.c_str(),
                               command.xmlData.empty() ? nullptr : command.xmlData.c_str(),
                               peerAppID.c_str(), peerAppVersion.c_str(), 0};
        sendMessage(&message);
        if (external.appID == command.targetID && external.appVersion == command.targetVersion) {
            targetIsExternal = true;
        }
    }
    if (targetIsExternal) return u"Success";

    std::string peerAppID;
    std::string peerAppVersion;
    if (!command.targetID.empty()) {
        peerAppID = StringUtils::ToUTF8(command.targetID);
        peerAppVersion = StringUtils::ToUTF8(command.targetVersion);
    }
    KestrelMessage message{name.c_str(), command.xmlData.c_str(), peerAppID.c_str(),
                           peerAppVersion.c_str(), 0};
    return sendMessage(&message) == 0 ? u"Success" : u"Undefined";
}

[[gnu::noinline]] void dispatchFairly(FairDispatcher& dispatcher, CommandArgs& args) {
    benchmark::DoNotOptimize(dispatcher.processMessage(args));
}

void BM_FairDispatcher(benchmark::State& state) {
    const QuietKestrel kestrel;
    FairDispatcher dispatcher(static_cast<int>(state.range(0)), kestrel.sendMessage);
    ArgsBlock block(routedCommand());
    measure(state, [&] { dispatchFairly(dispatcher, block.block()); });
}
BENCHMARK(BM_FairDispatcher)->Arg(0)->Arg(10)->Arg(100);

}  // namespace
}  // namespace trellis::bench
