// Round trips and one-way throughput over the bus, between this process and
// ipc_bench_peer on a private bus of their own:
//   Trellis/*  this process is a host with libTrellis.so (service role): a
//              host applet's command goes through Trellis and
//              libKestrelWrapper.so to the peer, whose answer comes back
//              through Trellis to a registered host applet (the host's send
//              function).
//   Raw/*      plain sd-bus between the same two processes, doing the same
//              work: for one way a method call per message that waits for
//              no reply, for the round trip a call and its answer.
// Every figure is taken at 1 and at 4 cores (the argument): before each run
// this process, the bus daemon and the peer, every thread of them, are pinned
// to the first cores of the set the benchmark was started on (so `taskset`
// chooses which). Each runs 5 times; at the end the medians are printed with
// the Trellis-to-raw ratio.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sched.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/script_command.h"
#include "host/trellis_library.h"
#include "tests/support/child_process.h"
#include "tests/support/private_bus.h"
#include "util/utf8_codec.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kHostAppID = "vtsc.bench.host";
constexpr const char* kRawName = "com.veltrix.TrellisBench.Raw";
constexpr int kBatch = 1000;

// Pongs delivered to the host applet, counted by the host's send function.
struct PongCounter {
    std::mutex mutex;
    std::condition_variable changed;
    uint64_t count = 0;
};
PongCounter pongs;

const char16_t* benchSendToHost(CommandArgs* command, HostReleaseFn*) {
    if (command != nullptr && command->message != nullptr &&
        std::u16string(command->message) == u"vtsc.bench.Pong") {
        {
            const std::lock_guard<std::mutex> lock(pongs.mutex);
            ++pongs.count;
        }
        // Outside the lock, so that the woken thread does not wait for it.
        pongs.changed.notify_all();
    }
    return nullptr;
}

// A host that keeps its log elsewhere: records are dropped, so the figures
// are of routing, not of Trellis's own log file.
int benchLog(int32_t, const char16_t*, const char16_t*, const char16_t*, const char16_t*,
             const char16_t*, ...) {
    return 0;
}

uint64_t pongCount() {
    const std::lock_guard<std::mutex> lock(pongs.mutex);
    return pongs.count;
}

bool waitForPongs(uint64_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(pongs.mutex);
    return pongs.changed.wait_for(lock, timeout, [&] { return pongs.count >= count; });
}

// The cores the benchmark was started on, in order.
std::vector<std::size_t> startCores;

void pinProcess(pid_t pid, const cpu_set_t& cores) {
    const std::string folder = "/proc/" + std::to_string(pid) + "/task";
    DIR* tasks = opendir(folder.c_str());
    if (tasks == nullptr) return;
    while (const dirent* task = readdir(tasks)) {
        if (task->d_name[0] != '.')
            sched_setaffinity(std::atoi(task->d_name), sizeof cores, &cores);
    }
    closedir(tasks);
}

struct Setup;
void pinEverything(const Setup& s, int coreCount);

struct Setup {
    std::unique_ptr<trellis::test::PrivateBus> bus;
    std::unique_ptr<trellis::test::ChildProcess> peer;
    trellis::TrellisLibrary trellis;
    InitializationStructure services{};
    sd_bus* raw = nullptr;
    bool ready = false;
    std::string problem;
};
Setup* setup = nullptr;

std::u16string answerOf(const trellis::ScriptCommand& command) {
    trellis::CommandBlock block(command);
    HostReleaseFn release = nullptr;
    const char16_t* answer = setup->trellis.processMessage(block.args(), &release);
    return answer != nullptr ? std::u16string(answer) : std::u16string();
}

trellis::ScriptCommand commandFor(const char* type) {
    trellis::ScriptCommand command;
    command.message = trellis::toUtf16(type);
    command.targetType = u"Applet";
    command.targetID = u"vtsc.bench.peer";
    command.sourceID = u"vtsc.bench.applet";
    command.xmlData = u"<ping/>";
    return command;
}

bool start(Setup& s) {
    s.bus = std::make_unique<trellis::test::PrivateBus>();
    if (s.bus->address().empty()) return s.problem = "no dbus-daemon", false;
    s.bus->exportAddress();
    setenv("KESTREL_SERVICE_APP_ID", kHostAppID, 1);
    std::string error;
    if (!s.trellis.load(TRELLIS_LIBRARY, &error)) return s.problem = error, false;
    s.services.sendToHost = &benchSendToHost;
    s.services.logCallback = &benchLog;
    std::u16string startup =
        u"<CommandLineArguments ApplicationID=\"vtsc.bench.host\" IsServiceInstance=\"1\">"
        u"<appletID>VTSC.Trellis</appletID></CommandLineArguments>";
    if (s.trellis.initialize(startup.c_str(), &s.services) != 0)
        return s.problem = "initialize failed", false;
    trellis::ScriptCommand registration;
    registration.message = u"VTSC.Trellis.registerMsg";
    registration.sourceID = u"vtsc.bench.applet";
    registration.xmlData = u"<msgTypes><msgType>vtsc.bench.Pong</msgType></msgTypes>";
    if (answerOf(registration) != u"Success") return s.problem = "registration refused", false;

    s.peer = trellis::test::ChildProcess::start({BENCH_PEER});
    if (!s.peer || !s.peer->waitForOutput("ready", 10s))
        return s.problem = "the peer did not start", false;
    // The peer's registration travels on the library's thread: ping until it took effect.
    for (int i = 0; i < 100 && pongCount() == 0; ++i) {
        answerOf(commandFor("vtsc.bench.Ping"));
        waitForPongs(1, 100ms);
    }
    if (pongCount() == 0) return s.problem = "no pong through Trellis", false;
    if (sd_bus_open_user(&s.raw) < 0) return s.problem = "no raw connection", false;
    return true;
}

void stop(Setup& s) {
    if (s.raw != nullptr) sd_bus_flush_close_unref(s.raw);
    if (s.peer) s.peer->stop();
    if (s.trellis.finalize != nullptr) s.trellis.finalize();
}

void pinEverything(const Setup& s, int coreCount) {
    cpu_set_t cores;
    CPU_ZERO(&cores);
    for (int i = 0; i < coreCount && i < static_cast<int>(startCores.size()); ++i) {
        CPU_SET(startCores[static_cast<std::size_t>(i)], &cores);
    }
    pinProcess(getpid(), cores);
    if (s.bus) pinProcess(s.bus->pid(), cores);
    if (s.peer) pinProcess(s.peer->pid(), cores);
}

// Skips a run that cannot be made; otherwise pins it to its cores.
bool skipUnlessReady(benchmark::State& state) {
    if (!setup->ready) {
        state.SkipWithError(setup->problem.c_str());
        return true;
    }
    if (state.range(0) > static_cast<int64_t>(startCores.size())) {
        state.SkipWithError("fewer cores than asked for");
        return true;
    }
    pinEverything(*setup, static_cast<int>(state.range(0)));
    return false;
}

void TrellisRoundTrip(benchmark::State& state) {
    if (skipUnlessReady(state)) return;
    const trellis::ScriptCommand ping = commandFor("vtsc.bench.Ping");
    for (auto _ : state) {
        const uint64_t before = pongCount();
        answerOf(ping);
        if (!waitForPongs(before + 1, 5s)) return state.SkipWithError("a pong was lost");
    }
}

void TrellisOneWay(benchmark::State& state) {
    if (skipUnlessReady(state)) return;
    const trellis::ScriptCommand flow = commandFor("vtsc.bench.Flow");
    const trellis::ScriptCommand ping = commandFor("vtsc.bench.Ping");
    for (auto _ : state) {
        const uint64_t before = pongCount();
        for (int i = 0; i < kBatch; ++i) answerOf(flow);
        answerOf(ping);  // answered after every Flow before it arrived
        if (!waitForPongs(before + 1, 30s)) return state.SkipWithError("a pong was lost");
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

int rawCall(const char* member, bool reply) {
    sd_bus_message* call = nullptr;
    if (sd_bus_message_new_method_call(setup->raw, &call, kRawName, "/", "com.veltrix.TrellisBench",
                                       member) < 0)
        return -1;
    sd_bus_message_append(call, "s", "<ping/>");
    int r = 0;
    if (reply) {
        sd_bus_message* answer = nullptr;
        r = sd_bus_call(setup->raw, call, 5'000'000, nullptr, &answer);
        sd_bus_message_unref(answer);
    } else {
        sd_bus_message_set_expect_reply(call, 0);
        r = sd_bus_send(setup->raw, call, nullptr);
    }
    sd_bus_message_unref(call);
    return r;
}

void RawRoundTrip(benchmark::State& state) {
    if (skipUnlessReady(state)) return;
    for (auto _ : state) {
        if (rawCall("Echo", true) < 0) return state.SkipWithError("raw call failed");
    }
}

void RawOneWay(benchmark::State& state) {
    if (skipUnlessReady(state)) return;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) rawCall("Flow", false);
        if (rawCall("Echo", true) < 0) return state.SkipWithError("raw call failed");
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

#define IPC_BENCHMARK(name, unit) \
    BENCHMARK(name)->Arg(1)->Arg(4)->ArgName("cores")->Repetitions(5)->UseRealTime()->Unit(unit)
IPC_BENCHMARK(TrellisRoundTrip, benchmark::kMicrosecond);
IPC_BENCHMARK(RawRoundTrip, benchmark::kMicrosecond);
IPC_BENCHMARK(TrellisOneWay, benchmark::kMillisecond);
IPC_BENCHMARK(RawOneWay, benchmark::kMillisecond);

// The console report plus, from the medians of the repetitions, each
// Trellis figure beside the raw one and their ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred || run.iterations <= 0) continue;
            // The median of repetitions, or the single run when there is one.
            const bool median = run.aggregate_name == "median";
            if (!median && !run.aggregate_name.empty()) continue;
            const std::string key = run.run_name.function_name + "/" + run.run_name.args;
            if (median || seconds.count(key) == 0) {
                seconds[key] =
                    run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const char* cores : {"cores:1", "cores:4"}) {
            printRoundTrip(cores);
            printOneWay(cores);
        }
    }

private:
    bool find(const std::string& trellis, const std::string& raw, const char* cores, double* t,
              double* r) {
        const auto ti = seconds.find(trellis + "/" + cores);
        const auto ri = seconds.find(raw + "/" + cores);
        if (ti == seconds.end() || ri == seconds.end() || ri->second <= 0 || ti->second <= 0)
            return false;
        *t = ti->second;
        *r = ri->second;
        return true;
    }
    void printRoundTrip(const char* cores) {
        double t = 0, r = 0;
        if (!find("TrellisRoundTrip", "RawRoundTrip", cores, &t, &r)) return;
        GetOutputStream() << "median round trip, " << cores << ": Trellis " << t * 1e6
                          << " us / raw " << r * 1e6 << " us = " << t / r << "x\n";
    }
    void printOneWay(const char* cores) {
        double t = 0, r = 0;
        if (!find("TrellisOneWay", "RawOneWay", cores, &t, &r)) return;
        GetOutputStream() << "median one way, " << cores << ": Trellis " << kBatch / t / 1e3
                          << " k msg/s / raw " << kBatch / r / 1e3 << " k msg/s = " << r / t
                          << "x\n";
    }
    std::map<std::string, double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    cpu_set_t cores;
    if (sched_getaffinity(0, sizeof cores, &cores) == 0) {
        for (std::size_t cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &cores)) startCores.push_back(cpu);
        }
    }
    Setup state;
    setup = &state;
    state.ready = start(state);
    if (!state.ready) std::cerr << "bus benchmarks skipped: " << state.problem << "\n";
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    stop(state);
    benchmark::Shutdown();
    return 0;
}
