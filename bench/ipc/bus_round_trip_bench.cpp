// Round trips and one-way throughput over the bus, between this process and
// ipc_bench_peer on a private bus of their own:
//   Trellis/*  this process is a host with libTrellis.so (service role): a
//              host applet's command goes through Trellis and
//              libKestrelWrapper.so to the peer, whose answer comes back
//              through Trellis to a registered host applet (the host's send
//              function).
//   Raw/*      plain sd-bus between the same two processes, doing the same
//              work on the bus: the same Deliver calls (the library's object
//              path, interface and member, addressed to the receiver's
//              unique name, the same six arguments and texts), each waiting
//              for no reply, received through an object vtable that reads
//              the six arguments. A round trip is a Ping call one way and a
//              Pong call back; one way is 1000 Flow calls and a closing
//              round trip. Raw sd-bus has no thread of its own: this process
//              sends and reads its connection on the benchmark's thread.
//   RawThreadedRoundTrip  the raw round trip in the library's structure (a
//              thread that dispatches the connection, a lock, a hand-over to
//              the waiting thread), shown beside the two: what that
//              structure costs by itself.
// Every figure is taken at 1 and at 4 cores (the argument): before each run
// this process, the bus daemon and the peer, every thread of them, are pinned
// to the first cores of the set the benchmark was started on (so `taskset`
// chooses which). Beside each time, context switches per operation (a round
// trip, or a one-way message): "host_cs" of this process, "all_cs" of the
// three processes together. The repetitions of all rows are interleaved
// (bench_defaults.h); at the end the medians are printed with the
// Trellis-to-raw ratio.
//
// For counting tools, --measure=ROW:CORES:ITERATIONS (ROW one of the five
// names below) runs only that: it pins, warms up, prints
// "measure: host=PID peer=PID bus=PID", waits for a line on standard input,
// runs the iterations, prints "measure: done ITERATIONS SECONDS" and ends
// after one more line (bus_counts.py drives it under strace, perf and
// callgrind).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/bench_defaults.h"
#include "host/script_command.h"
#include "host/trellis_library.h"
#include "kestrel/bus_names.h"
#include "tests/support/child_process.h"
#include "tests/support/private_bus.h"
#include "util/utf8_codec.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kHostAppID = "vtsc.bench.host";
constexpr const char* kRawName = "com.veltrix.TrellisBench.Raw";
constexpr const char* kRawPing = "kestrel.SuiteMessage.vtsc.bench.Ping";
constexpr const char* kRawFlow = "kestrel.SuiteMessage.vtsc.bench.Flow";
constexpr const char* kRawPong = "kestrel.SuiteMessage.vtsc.bench.Pong";
constexpr const char* kPayload = "<ping/>";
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

// Pong calls read on the raw connection, on the benchmark's thread.
uint64_t rawPongs = 0;

// Reads a raw Deliver's six arguments, as the library's endpoint does; true
// for a Pong.
bool readsPong(sd_bus_message* message) {
    const char* name = nullptr;
    int hasPayload = 0;
    const char* payload = nullptr;
    const char* sender = nullptr;
    const char* version = nullptr;
    int skip = 0;
    if (sd_bus_message_read(message, kestrel::kDeliverSignature, &name, &hasPayload, &payload,
                            &sender, &version, &skip) < 0) {
        return false;
    }
    return std::strcmp(name, kRawPong) == 0;
}

int onRawDeliver(sd_bus_message* message, void*, sd_bus_error*) {
    if (readsPong(message)) ++rawPongs;
    return 1;
}

const sd_bus_vtable kRawVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD(kestrel::kDeliverMember, kestrel::kDeliverSignature, "", &onRawDeliver,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

// The unique name of the peer's raw connection.
std::string rawPeer;

// A Deliver call as the library sends it, on `bus`.
int rawDeliver(sd_bus* bus, const char* name) {
    sd_bus_message* call = nullptr;
    int r = sd_bus_message_new_method_call(bus, &call, rawPeer.c_str(), kestrel::kObjectPath,
                                           kestrel::kInterface, kestrel::kDeliverMember);
    if (r < 0) return r;
    r = sd_bus_message_append(call, kestrel::kDeliverSignature, name, 1, kPayload, kHostAppID, "",
                              0);
    if (r >= 0) {
        sd_bus_message_set_expect_reply(call, 0);
        r = sd_bus_send(bus, call, nullptr);
    }
    sd_bus_message_unref(call);
    return r;
}

// Raw sd-bus in the library's structure: a thread of its own dispatches the
// connection, holding a lock while it processes and releasing it while it
// waits in poll(); the benchmark's thread sends under that lock, and a Pong
// is handed to it through a condition variable, as the host's send function
// hands Trellis's on. It shows what that structure costs by itself.
class ThreadedRaw {
public:
    bool start() {
        if (sd_bus_open_user(&bus) < 0 ||
            sd_bus_add_object_vtable(bus, nullptr, kestrel::kObjectPath, kestrel::kInterface,
                                     kVtable, this) < 0) {
            return false;
        }
        wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wakeFd < 0) return false;
        thread = std::thread([this] { run(); });
        return true;
    }
    void stop() {
        if (thread.joinable()) {
            stopping = true;
            wake();
            thread.join();
        }
        if (bus != nullptr) sd_bus_flush_close_unref(bus);
        bus = nullptr;
        if (wakeFd >= 0) close(wakeFd);
        wakeFd = -1;
    }

    // The message is made under the lock too: its reference to the
    // connection is counted without atomics.
    int deliver(const char* name) {
        const std::lock_guard<std::mutex> held(connection);
        const int r = rawDeliver(bus, name);
        uint64_t unflushed = 0;
        sd_bus_get_n_queued_write(bus, &unflushed);
        if (unflushed > 0) wake();
        return r;
    }

    uint64_t pongCount() {
        const std::lock_guard<std::mutex> held(pongLock);
        return pongCounter;
    }
    bool waitForPongs(uint64_t count, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> held(pongLock);
        return pongChanged.wait_for(held, timeout, [&] { return pongCounter >= count; });
    }

private:
    void run() {
        std::unique_lock<std::mutex> held(connection);
        while (!stopping) {
            const int r = sd_bus_process(bus, nullptr);
            if (r < 0) return;
            if (r > 0) continue;
            pollfd fds[2] = {{sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0},
                             {wakeFd, POLLIN, 0}};
            held.unlock();
            poll(fds, 2, -1);
            held.lock();
            uint64_t count = 0;
            if ((fds[1].revents & POLLIN) != 0) (void)!read(wakeFd, &count, sizeof count);
        }
    }
    void wake() {
        const uint64_t one = 1;
        (void)!write(wakeFd, &one, sizeof one);
    }
    static int onDeliver(sd_bus_message* message, void* userdata, sd_bus_error*) {
        if (!readsPong(message)) return 1;
        auto* self = static_cast<ThreadedRaw*>(userdata);
        {
            const std::lock_guard<std::mutex> held(self->pongLock);
            ++self->pongCounter;
        }
        self->pongChanged.notify_all();
        return 1;
    }
    static constexpr sd_bus_vtable kVtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD(kestrel::kDeliverMember, kestrel::kDeliverSignature, "", &onDeliver,
                      SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };

    sd_bus* bus = nullptr;
    std::mutex connection;
    std::thread thread;
    int wakeFd = -1;
    std::atomic<bool> stopping{false};
    std::mutex pongLock;
    std::condition_variable pongChanged;
    uint64_t pongCounter = 0;
};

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

// Voluntary and involuntary context switches of every thread of a process.
uint64_t contextSwitchesOf(pid_t pid) {
    const std::string folder = "/proc/" + std::to_string(pid) + "/task";
    DIR* tasks = opendir(folder.c_str());
    if (tasks == nullptr) return 0;
    uint64_t total = 0;
    while (const dirent* task = readdir(tasks)) {
        if (task->d_name[0] == '.') continue;
        std::ifstream status(folder + "/" + task->d_name + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.find("ctxt_switches:") != std::string::npos)
                total += std::strtoull(line.c_str() + line.find(':') + 1, nullptr, 10);
        }
    }
    closedir(tasks);
    return total;
}

struct Setup {
    std::unique_ptr<trellis::test::PrivateBus> bus;
    std::unique_ptr<trellis::test::ChildProcess> peer;
    trellis::TrellisLibrary trellis;
    InitializationStructure services{};
    sd_bus* raw = nullptr;
    ThreadedRaw threaded;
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
    command.xmlData = trellis::toUtf16(kPayload);
    return command;
}

bool openRaw(Setup& s) {
    if (sd_bus_open_user(&s.raw) < 0) return false;
    if (sd_bus_add_object_vtable(s.raw, nullptr, kestrel::kObjectPath, kestrel::kInterface,
                                 kRawVtable, nullptr) < 0) {
        return false;
    }
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_call_method(s.raw, kestrel::kDriverName, kestrel::kDriverPath,
                                     kestrel::kDriverInterface, "GetNameOwner", nullptr, &reply,
                                     "s", kRawName);
    const char* owner = nullptr;
    if (r >= 0 && sd_bus_message_read(reply, "s", &owner) >= 0 && owner != nullptr) rawPeer = owner;
    sd_bus_message_unref(reply);
    return !rawPeer.empty();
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
    if (!openRaw(s) || !s.threaded.start()) return s.problem = "no raw connection", false;
    return true;
}

void stop(Setup& s) {
    if (s.raw != nullptr) sd_bus_flush_close_unref(s.raw);
    s.threaded.stop();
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

uint64_t contextSwitchesNow(uint64_t* host) {
    *host = contextSwitchesOf(getpid());
    uint64_t all = *host;
    if (setup->peer) all += contextSwitchesOf(setup->peer->pid());
    if (setup->bus) all += contextSwitchesOf(setup->bus->pid());
    return all;
}

// --- one iteration of each row; false when an answer was lost --------------

bool trellisRoundTrip() {
    static const trellis::ScriptCommand ping = commandFor("vtsc.bench.Ping");
    const uint64_t before = pongCount();
    answerOf(ping);
    return waitForPongs(before + 1, 5s);
}

bool trellisOneWay() {
    static const trellis::ScriptCommand flow = commandFor("vtsc.bench.Flow");
    for (int i = 0; i < kBatch; ++i) answerOf(flow);
    return trellisRoundTrip();  // answered after every Flow before it arrived
}

int rawDeliver(const char* name) { return rawDeliver(setup->raw, name); }

bool waitForRawPongs(uint64_t count, std::chrono::milliseconds timeout) {
    const auto limit = std::chrono::steady_clock::now() + timeout;
    while (rawPongs < count) {
        const int r = sd_bus_process(setup->raw, nullptr);
        if (r < 0) return false;
        if (r > 0) continue;
        const auto left = limit - std::chrono::steady_clock::now();
        if (left <= 0s) return false;
        const auto usec = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
        if (sd_bus_wait(setup->raw, static_cast<uint64_t>(usec)) < 0) return false;
    }
    return true;
}

bool rawRoundTrip() {
    const uint64_t before = rawPongs;
    if (rawDeliver(kRawPing) < 0) return false;
    return waitForRawPongs(before + 1, 5s);
}

bool rawThreadedRoundTrip() {
    ThreadedRaw& threaded = setup->threaded;
    const uint64_t before = threaded.pongCount();
    return threaded.deliver(kRawPing) >= 0 && threaded.waitForPongs(before + 1, 5s);
}

bool rawOneWay() {
    for (int i = 0; i < kBatch; ++i) {
        if (rawDeliver(kRawFlow) < 0) return false;
    }
    return rawRoundTrip();
}

struct Row {
    const char* name;
    bool (*once)();
    int messages;  // per iteration, for the per-message figures
};
const Row kRows[] = {
    {"TrellisRoundTrip", trellisRoundTrip, 1},         {"RawRoundTrip", rawRoundTrip, 1},
    {"TrellisOneWay", trellisOneWay, kBatch},          {"RawOneWay", rawOneWay, kBatch},
    {"RawThreadedRoundTrip", rawThreadedRoundTrip, 1},
};

// --- the benchmarks --------------------------------------------------------

template <std::size_t RowIndex>
void runRow(benchmark::State& state) {
    const Row& row = kRows[RowIndex];
    if (!setup->ready) return state.SkipWithError(setup->problem.c_str());
    if (state.range(0) > static_cast<int64_t>(startCores.size()))
        return state.SkipWithError("fewer cores than asked for");
    pinEverything(*setup, static_cast<int>(state.range(0)));
    uint64_t hostBefore = 0;
    const uint64_t allBefore = contextSwitchesNow(&hostBefore);
    for (auto _ : state) {
        if (!row.once()) return state.SkipWithError("an answer was lost");
    }
    uint64_t hostAfter = 0;
    const uint64_t allAfter = contextSwitchesNow(&hostAfter);
    const double operations = static_cast<double>(state.iterations()) * row.messages;
    state.counters["host_cs"] = static_cast<double>(hostAfter - hostBefore) / operations;
    state.counters["all_cs"] = static_cast<double>(allAfter - allBefore) / operations;
    if (row.messages > 1) state.SetItemsProcessed(static_cast<int64_t>(operations));
}

#define IPC_BENCHMARK(name, index, unit) \
    BENCHMARK_TEMPLATE(runRow, index)    \
        ->Name(name)                     \
        ->Arg(1)                         \
        ->Arg(4)                         \
        ->ArgName("cores")               \
        ->UseRealTime()                  \
        ->Unit(unit)
IPC_BENCHMARK("TrellisRoundTrip", 0, benchmark::kMicrosecond);
IPC_BENCHMARK("RawRoundTrip", 1, benchmark::kMicrosecond);
IPC_BENCHMARK("TrellisOneWay", 2, benchmark::kMillisecond);
IPC_BENCHMARK("RawOneWay", 3, benchmark::kMillisecond);
IPC_BENCHMARK("RawThreadedRoundTrip", 4, benchmark::kMicrosecond);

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
            if (median || figures.count(key) == 0) {
                Figures& kept = figures[key];
                kept.seconds =
                    run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
                kept.hostSwitches = counter(run, "host_cs");
                kept.allSwitches = counter(run, "all_cs");
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::ostream& out = GetOutputStream();
        out << "\nMedians. Context switches per round trip or message: host / all three "
               "processes.\n";
        for (const char* cores : {"cores:1", "cores:4"}) {
            printRoundTrip(cores);
            printOneWay(cores);
        }
    }

private:
    struct Figures {
        double seconds = 0;
        double hostSwitches = 0;
        double allSwitches = 0;
    };

    static double counter(const Run& run, const char* name) {
        const auto found = run.counters.find(name);
        return found == run.counters.end() ? 0 : found->second.value;
    }
    bool find(const std::string& trellis, const std::string& raw, const char* cores, Figures* t,
              Figures* r) {
        const auto ti = figures.find(trellis + "/" + cores);
        const auto ri = figures.find(raw + "/" + cores);
        if (ti == figures.end() || ri == figures.end() || ri->second.seconds <= 0 ||
            ti->second.seconds <= 0)
            return false;
        *t = ti->second;
        *r = ri->second;
        return true;
    }
    void printSwitches(const Figures& t, const Figures& r) {
        char text[128];
        std::snprintf(text, sizeof text, " (cs %.2f / %.2f against %.2f / %.2f)\n", t.hostSwitches,
                      t.allSwitches, r.hostSwitches, r.allSwitches);
        GetOutputStream() << text;
    }
    void printRoundTrip(const char* cores) {
        Figures t, r;
        if (!find("TrellisRoundTrip", "RawRoundTrip", cores, &t, &r)) return;
        char text[160];
        std::snprintf(text, sizeof text, "round trip, %s: Trellis %.1f us / raw %.1f us = %.3fx",
                      cores, t.seconds * 1e6, r.seconds * 1e6, t.seconds / r.seconds);
        GetOutputStream() << text;
        printSwitches(t, r);
        Figures threaded;
        if (!find("TrellisRoundTrip", "RawThreadedRoundTrip", cores, &t, &threaded)) return;
        std::snprintf(text, sizeof text,
                      "  raw with a dispatching thread %.1f us = %.3fx raw; Trellis = %.3fx it",
                      threaded.seconds * 1e6, threaded.seconds / r.seconds,
                      t.seconds / threaded.seconds);
        GetOutputStream() << text;
        printSwitches(t, threaded);
    }
    void printOneWay(const char* cores) {
        Figures t, r;
        if (!find("TrellisOneWay", "RawOneWay", cores, &t, &r)) return;
        char text[160];
        std::snprintf(text, sizeof text,
                      "one way, %s: Trellis %.1f k msg/s / raw %.1f k msg/s = %.3fx", cores,
                      kBatch / t.seconds / 1e3, kBatch / r.seconds / 1e3, r.seconds / t.seconds);
        GetOutputStream() << text;
        printSwitches(t, r);
    }
    std::map<std::string, Figures> figures;
};

// --measure=ROW:CORES:ITERATIONS, for the counting tools.
int measure(const std::string& form) {
    char name[64] = {};
    int cores = 0;
    long iterations = 0;
    if (std::sscanf(form.c_str(), "%63[A-Za-z]:%d:%ld", name, &cores, &iterations) != 3 ||
        cores < 1 || iterations < 1) {
        std::cerr << "--measure=ROW:CORES:ITERATIONS\n";
        return 1;
    }
    const Row* row = nullptr;
    for (const Row& candidate : kRows) {
        if (std::strcmp(candidate.name, name) == 0) row = &candidate;
    }
    if (row == nullptr || cores > static_cast<int>(startCores.size())) {
        std::cerr << "no such row, or fewer cores than asked for\n";
        return 1;
    }
    pinEverything(*setup, cores);
    for (int i = 0; i < 100; ++i) {
        if (!row->once()) return std::cerr << "an answer was lost\n", 1;
    }
    std::cout << "measure: host=" << getpid() << " peer=" << setup->peer->pid()
              << " bus=" << setup->bus->pid() << std::endl;
    std::string line;
    std::getline(std::cin, line);
    const auto began = std::chrono::steady_clock::now();
    for (long i = 0; i < iterations; ++i) {
        if (!row->once()) return std::cerr << "an answer was lost\n", 1;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
    std::cout << "measure: done " << iterations << " " << took.count() << std::endl;
    std::getline(std::cin, line);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> arguments;
    trellis::bench::initializeBenchmarks(argc, argv, arguments, true);
    std::string measured;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string argument = arguments[i];
        if (argument.rfind("--measure=", 0) == 0) {
            measured = argument.substr(std::strlen("--measure="));
        } else {
            std::cerr << argv[0] << ": unrecognized command-line flag: " << argument << "\n";
            return 1;
        }
    }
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
    int status = 0;
    if (!measured.empty()) {
        status = state.ready ? measure(measured) : 1;
    } else {
        RatioReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
    }
    stop(state);
    benchmark::Shutdown();
    return status;
}
