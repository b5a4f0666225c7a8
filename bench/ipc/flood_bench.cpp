// A flood against the Trellis service with a legitimate application beside
// it, on a private bus of their own; each a real process but this one:
//   the service     trellis-host --service, with the real libTrellis.so and
//                   libKestrelWrapper.so, printing its WARN records;
//   the flooder     ipc_bench_flooder, on raw sd-bus as fast as the bus
//                   takes its calls, each claiming a new id (so that each
//                   would need a bus lookup);
//   the legitimate  this process, through libKestrelWrapper.so: every
//   application     200 ms a feature-capability request to the service,
//                   whose answer comes back to it.
// The flood lasts TRELLIS_FLOOD_SECONDS (default 30); then the legitimate
// requests go on alone for TRELLIS_FLOOD_AFTER_SECONDS (default 10).
// Counters: the requests sent and answered during and after the flood, the
// worst and median time to their answers, the resident sizes of the service
// and of dbus-daemon before, at their highest during, and at the end of the
// time after the flood, the flood's messages and rate, and the service's
// log records.
#include <benchmark/benchmark.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/private_bus.h"
#include "trellis/kestrel_wrapper.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using trellis::test::ChildProcess;

constexpr const char* kService = "vtsc.trellis.service";
constexpr const char* kLegitimate = "vtsc.bench.legitimate";
constexpr auto kSendEvery = 200ms;
constexpr auto kAnswerLimit = 30s;  // an answer later than this counts as lost
const std::u16string kRequest = u"kestrel.SuiteMessage.vtsc.vlxproduct.featureCapabilityRequest";
const std::u16string kResponse = u"kestrel.SuiteMessage.vlxproduct.app.featureCapabilityResponse";

// The legitimate requests by request id: when each left, when its answer came.
struct Requests {
    std::mutex mutex;
    std::condition_variable answered;
    std::map<int, Clock::time_point> sent;
    std::map<int, Clock::time_point> received;
};
Requests requests;

std::u16string decimal(int value) {
    const std::string text = std::to_string(value);
    return std::u16string(text.begin(), text.end());
}

int requestIdIn(const std::u16string& payload) {
    const std::u16string open = u"<request-id>";
    const auto at = payload.find(open);
    if (at == std::u16string::npos) return -1;
    int id = 0;
    for (std::size_t i = at + open.size();
         i < payload.size() && payload[i] >= u'0' && payload[i] <= u'9'; ++i) {
        id = id * 10 + (payload[i] - u'0');
    }
    return id;
}

int32_t onMessage(KestrelMessage* message) {
    if (message == nullptr || message->messageName == nullptr || message->payload == nullptr ||
        kResponse != message->messageName)
        return 0;
    const int id = requestIdIn(message->payload);
    {
        const std::lock_guard<std::mutex> lock(requests.mutex);
        requests.received.emplace(id, Clock::now());
    }
    requests.answered.notify_all();
    return 0;
}

void sendRequest(int id) {
    const std::u16string payload = u"<request><feature>missingfontwf</feature><request-id>" +
                                   decimal(id) + u"</request-id></request>";
    KestrelMessage message{};
    message.messageName = kRequest.c_str();
    message.payload = payload.c_str();
    message.peerAppID = kService;
    message.peerAppVersion = "";
    {
        const std::lock_guard<std::mutex> lock(requests.mutex);
        requests.sent[id] = Clock::now();
    }
    sendMessage(&message);
}

// Waits until every request below `end` was answered, or `limit` passed.
void awaitAnswers(int end, Clock::time_point limit) {
    std::unique_lock<std::mutex> lock(requests.mutex);
    requests.answered.wait_until(lock, limit, [&] {
        for (int id = 0; id < end; ++id) {
            if (requests.received.count(id) == 0) return false;
        }
        return true;
    });
}

struct Phase {
    int sent = 0;
    int answered = 0;
    double worstMs = 0;
    double medianMs = 0;
};

Phase phaseOf(int first, int end) {
    const std::lock_guard<std::mutex> lock(requests.mutex);
    Phase phase;
    std::vector<double> latencies;
    for (int id = first; id < end; ++id) {
        ++phase.sent;
        const auto answer = requests.received.find(id);
        if (answer == requests.received.end()) continue;
        const double ms =
            std::chrono::duration<double, std::milli>(answer->second - requests.sent[id]).count();
        if (ms > std::chrono::duration<double, std::milli>(kAnswerLimit).count()) continue;
        ++phase.answered;
        latencies.push_back(ms);
    }
    if (!latencies.empty()) {
        std::sort(latencies.begin(), latencies.end());
        phase.worstMs = latencies.back();
        phase.medianMs = latencies[latencies.size() / 2];
    }
    return phase;
}

long residentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0;
}

struct Memory {
    long serviceKiB = 0;
    long daemonKiB = 0;
};

double megabytes(long kib) { return static_cast<double>(kib) / 1024; }

Memory sample(pid_t service, pid_t daemon) { return {residentKiB(service), residentKiB(daemon)}; }

Memory highest(const Memory& a, const Memory& b) {
    return {std::max(a.serviceKiB, b.serviceKiB), std::max(a.daemonKiB, b.daemonKiB)};
}

int secondsFrom(const char* variable, int fallback) {
    const char* text = std::getenv(variable);
    const int value = text != nullptr ? std::atoi(text) : 0;
    return value > 0 ? value : fallback;
}

// Sends a request every 200 ms for `length`, sampling both resident sizes
// in between; their highest values.
Memory sendAndSample(int& next, Clock::duration length, pid_t service, pid_t daemon) {
    Memory top = sample(service, daemon);
    const auto end = Clock::now() + length;
    for (auto due = Clock::now(); due < end; due += kSendEvery) {
        sendRequest(next++);
        while (Clock::now() < due + kSendEvery && Clock::now() < end) {
            top = highest(top, sample(service, daemon));
            std::this_thread::sleep_for(20ms);
        }
    }
    return top;
}

void FloodWithALegitimateSender(benchmark::State& state) {
    const int floodSeconds = secondsFrom("TRELLIS_FLOOD_SECONDS", 30);
    const int afterSeconds = secondsFrom("TRELLIS_FLOOD_AFTER_SECONDS", 10);
    for (auto _ : state) {
        trellis::test::PrivateBus bus;
        if (bus.address().empty()) return state.SkipWithError("no dbus-daemon");
        bus.exportAddress();
        setenv("KESTREL_SERVICE_APP_ID", kService, 1);
        auto service = ChildProcess::start(
            {TRELLIS_HOST, "--service", "--app-id", kService, "--log-level", "40", "--stay"});
        if (!service || !service->waitForOutput("\" -> 0", 10s))
            return state.SkipWithError("the service did not start");
        if (initializeKestrel(nullptr, kLegitimate, &onMessage) != 0)
            return state.SkipWithError("could not join");
        int next = 0;
        sendRequest(next++);
        awaitAnswers(next, Clock::now() + 5s);
        if (phaseOf(0, next).answered != 1)
            return state.SkipWithError("no answer before the flood");
        std::this_thread::sleep_for(500ms);
        const Memory before = sample(service->pid(), bus.pid());

        auto flooder = ChildProcess::start({BENCH_FLOODER, kService, std::to_string(floodSeconds)});
        if (!flooder || !flooder->waitForOutput("flooding", 10s))
            return state.SkipWithError("the flooder did not start");
        const int firstDuring = next;
        const Memory during =
            sendAndSample(next, std::chrono::seconds(floodSeconds), service->pid(), bus.pid());
        flooder->wait(60s);
        const int firstAfter = next;
        sendAndSample(next, std::chrono::seconds(afterSeconds), service->pid(), bus.pid());
        const Memory after = sample(service->pid(), bus.pid());
        awaitAnswers(next, Clock::now() + kAnswerLimit);

        const Phase flood = phaseOf(firstDuring, firstAfter);
        const Phase calm = phaseOf(firstAfter, next);
        unsigned long long flooded = 0;
        double floodTime = 0;
        const std::string floodOut = flooder->output();
        const auto sentAt = floodOut.find("sent ");
        if (sentAt != std::string::npos)
            std::sscanf(floodOut.c_str() + sentAt, "sent %llu in %lf", &flooded, &floodTime);
        const std::size_t records = trellis::test::countOf(service->errors(), "KestrelWrapper/");
        closeKestrel();
        service->stop();

        state.counters["flood_msgs"] = static_cast<double>(flooded);
        state.counters["flood_k_per_s"] =
            floodTime > 0 ? static_cast<double>(flooded) / floodTime / 1000 : 0;
        state.counters["during_sent"] = flood.sent;
        state.counters["during_answered"] = flood.answered;
        state.counters["during_worst_ms"] = flood.worstMs;
        state.counters["during_median_ms"] = flood.medianMs;
        state.counters["after_sent"] = calm.sent;
        state.counters["after_answered"] = calm.answered;
        state.counters["after_worst_ms"] = calm.worstMs;
        state.counters["service_MB_before"] = megabytes(before.serviceKiB);
        state.counters["service_MB_during"] = megabytes(during.serviceKiB);
        state.counters["service_MB_after"] = megabytes(after.serviceKiB);
        state.counters["daemon_MB_before"] = megabytes(before.daemonKiB);
        state.counters["daemon_MB_during"] = megabytes(during.daemonKiB);
        state.counters["daemon_MB_after"] = megabytes(after.daemonKiB);
        state.counters["service_log_records"] = static_cast<double>(records);
    }
}
BENCHMARK(FloodWithALegitimateSender)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
