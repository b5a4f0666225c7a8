// What routing a host command costs beyond the work it must do anyway.
// processMessage of a command whose type 0, 10 or 100 applets registered,
// with 1,000 other types in the table, through the loaded library; beside
// it a minimal dispatcher doing only that work (one map lookup, the same
// record copies, the same host calls), so the ratio of the two shows the
// router's own cost. The messaging library is the recording double, reset
// between batches so its records do not grow without bound.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include "entry/command_record.h"
#include "tests/support/host_command.h"
#include "tests/support/startup_document.h"
#include "tests/support/test_host.h"

namespace {

using trellis::CommandRecord;
using trellis::test::ArgsBlock;
using trellis::test::HostCommand;
using trellis::test::TestHost;

// The host side of the benchmark: answers nothing and logs nothing.
const char16_t* quietSend(CommandArgs*, HostReleaseFn*) { return nullptr; }
int quietLog(int32_t, const char16_t*, const char16_t*, const char16_t*, const char16_t*,
             const char16_t*, ...) {
    return 0;
}

std::u16string wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

std::u16string registration(const std::u16string& type) {
    return u"<msgTypes><msgType>" + type + u"</msgType></msgTypes>";
}

class LoadedTrellis {
public:
    explicit LoadedTrellis(int applets) {
        services.sendToHost = &quietSend;
        services.logCallback = &quietLog;
        const std::u16string startup = trellis::test::startupXml();
        host.initializeRaw(startup.c_str(), &services);
        for (int other = 0; other < 1000; ++other) registerFor(u"other." + wide(std::to_string(other)), u"A");
        for (int applet = 0; applet < applets; ++applet) {
            registerFor(u"routed.type", u"VTSC.Applet" + wide(std::to_string(applet)));
        }
    }
    ~LoadedTrellis() { host.finalize(); }

    void route(CommandArgs& args) {
        HostReleaseFn release = nullptr;
        benchmark::DoNotOptimize(processMessage(&args, &release));
    }

    void forgetMessagingRecords() { host.kestrel().clearCalls(); }

private:
    void registerFor(const std::u16string& type, const std::u16string& applet) {
        HostCommand command;
        command.sourceID = applet;
        command.message = u"VTSC.Trellis.registerMsg";
        command.xmlData = registration(type);
        ArgsBlock block(command);
        route(block.block());
    }

    TestHost host;
    InitializationStructure services{};
    TrellisProcessMessageFn processMessage =
        reinterpret_cast<TrellisProcessMessageFn>(host.trellisSymbol("processMessage"));
};

HostCommand routedCommand() {
    HostCommand command;
    command.targetType = u"Applet";
    command.targetID = u"vtsc.target";
    command.sourceID = u"VTSC.Sender";
    command.message = u"routed.type";
    command.xmlData = u"<payload><item>1</item></payload>";
    return command;
}

void BM_ProcessMessage(benchmark::State& state) {
    LoadedTrellis trellis(static_cast<int>(state.range(0)));
    ArgsBlock block(routedCommand());
    int64_t sinceReset = 0;
    for (auto _ : state) {
        trellis.route(block.block());
        if (++sinceReset == 1000) {
            state.PauseTiming();
            trellis.forgetMessagingRecords();
            sinceReset = 0;
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_ProcessMessage)->Arg(0)->Arg(10)->Arg(100);

// The same work without the router: look the type up, copy the command
// into a record, build one record per applet and hand each to the host,
// then hand the command to its own target. The host is called through a
// pointer, as Trellis calls it.
struct MinimalEntry {
    std::u16string targetID, targetVersion, targetInstance;
};

void BM_MinimalDispatcher(benchmark::State& state) {
    std::map<std::u16string, std::vector<MinimalEntry>> table;
    for (int other = 0; other < 1000; ++other) table[u"other." + wide(std::to_string(other))].push_back({u"A", u"", u""});
    for (int applet = 0; applet < state.range(0); ++applet) {
        table[u"routed.type"].push_back({u"VTSC.Applet" + wide(std::to_string(applet)), u"", u""});
    }
    HostSendFn send = &quietSend;
    benchmark::DoNotOptimize(send);
    ArgsBlock block(routedCommand());
    for (auto _ : state) {
        const CommandRecord command = CommandRecord::fromArgs(block.block());
        std::vector<MinimalEntry> targets;
        const auto found = table.find(command.message);
        if (found != table.end()) targets = found->second;  // the router copies out too
        for (const MinimalEntry& target : targets) {
            CommandRecord delivery;
            delivery.targetType = u"Applet";
            delivery.targetID = target.targetID;
            delivery.targetVersion = target.targetVersion;
            delivery.targetInstanceID = target.targetInstance;
            delivery.message = command.message;
            delivery.xmlData = command.xmlData;
            delivery.isAsync = true;
            HostReleaseFn release = nullptr;
            benchmark::DoNotOptimize(send(delivery.toArgs(), &release));
        }
        CommandRecord outward(command);
        HostReleaseFn release = nullptr;
        benchmark::DoNotOptimize(send(outward.toArgs(), &release));
    }
}
BENCHMARK(BM_MinimalDispatcher)->Arg(0)->Arg(10)->Arg(100);

}  // namespace
