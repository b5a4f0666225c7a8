// Records per second into the log file through Trellis's own logging, the
// road every log call of the system takes when the host gives no log function
// (fallbackHostLog -> Logger -> LogTargetDefault), from 1 thread, 4 threads
// and 4 processes; beside it the same lines through spdlog's basic file sink
// with a flush after every record (the same durability: each record is in
// the file when the call returns). After the runs the ratios are printed.
// The log lives in a fresh folder that is installed as $TMPDIR.
#include <benchmark/benchmark.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "logging/own_logging.h"

namespace {

constexpr int Processes = 4;
constexpr int RecordsPerProcess = 20000;

std::string benchFolder;

std::string trellisLogPath() { return benchFolder + "/Tessera/VTS/trellis.log"; }
std::string spdlogPath() { return benchFolder + "/spdlog.log"; }

// Keeps the files small between runs; the Trellis log keeps its FF FE.
void emptyLogs() {
    ::truncate(trellisLogPath().c_str(), 2);
    ::truncate(spdlogPath().c_str(), 0);
}

void writeTrellis(int writer, int64_t record) {
    brio::fallbackHostLog(30, u"Trellis", u"TrellisExternal", u"", u"",
                          u"writer %d record %lld", writer, static_cast<long long>(record));
}

std::shared_ptr<spdlog::logger> spdlogLogger() {
    static const std::shared_ptr<spdlog::logger> logger = [] {
        auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(spdlogPath());
        auto made = std::make_shared<spdlog::logger>("bench", sink);
        // The fields of a Trellis record line.
        made->set_pattern("%m/%d/%y %H:%M:%S:%e | [%l] |  | Trellis |  |  |  | Trellis | %t | %v");
        made->set_level(spdlog::level::trace);
        made->flush_on(spdlog::level::trace);
        return made;
    }();
    return logger;
}

void writeSpdlog(int writer, int64_t record) {
    spdlogLogger()->info("writer {} record {}", writer, record);
}

template <void (*Write)(int, int64_t)>
void threadsWriting(benchmark::State& state) {
    if (state.thread_index() == 0) emptyLogs();
    int64_t record = 0;
    for (auto _ : state) Write(static_cast<int>(state.thread_index()), record++);
    state.SetItemsProcessed(state.iterations());
}

// One iteration: four processes, each writing its records, all at once.
template <void (*Write)(int, int64_t)>
void processesWriting(benchmark::State& state) {
    emptyLogs();
    for (auto _ : state) {
        std::vector<pid_t> children;
        for (int writer = 0; writer < Processes; ++writer) {
            const pid_t child = ::fork();
            if (child == 0) {
                for (int64_t record = 0; record < RecordsPerProcess; ++record) {
                    Write(writer, record);
                }
                ::_exit(0);
            }
            children.push_back(child);
        }
        for (const pid_t child : children) ::waitpid(child, nullptr, 0);
    }
    state.SetItemsProcessed(state.iterations() * Processes * RecordsPerProcess);
}

void BM_TrellisLog(benchmark::State& state) { threadsWriting<writeTrellis>(state); }
void BM_SpdlogLog(benchmark::State& state) { threadsWriting<writeSpdlog>(state); }
void BM_TrellisLogProcesses(benchmark::State& state) { processesWriting<writeTrellis>(state); }
void BM_SpdlogLogProcesses(benchmark::State& state) { processesWriting<writeSpdlog>(state); }

BENCHMARK(BM_TrellisLog)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_SpdlogLog)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_TrellisLogProcesses)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SpdlogLogProcesses)->Unit(benchmark::kMillisecond)->UseRealTime();

// The console output, plus each run's records per second kept for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto rate = run.counters.find("items_per_second");
            if (run.run_type != Run::RT_Iteration || rate == run.counters.end()) continue;
            rates[run.benchmark_name()] = rate->second.value;
        }
    }

    void printRatios() const {
        const std::pair<const char*, const char*> pairs[] = {
            {"BM_TrellisLog/real_time/threads:1", "BM_SpdlogLog/real_time/threads:1"},
            {"BM_TrellisLog/real_time/threads:4", "BM_SpdlogLog/real_time/threads:4"},
            {"BM_TrellisLogProcesses/real_time", "BM_SpdlogLogProcesses/real_time"},
        };
        std::printf("\n%-40s %14s %14s %8s\n", "records/s", "trellis", "spdlog", "ratio");
        for (const auto& [trellis, spdlog] : pairs) {
            const auto ours = rates.find(trellis);
            const auto theirs = rates.find(spdlog);
            if (ours == rates.end() || theirs == rates.end() || theirs->second <= 0) continue;
            std::printf("%-40s %14.0f %14.0f %8.2f\n", trellis, ours->second, theirs->second,
                        ours->second / theirs->second);
        }
    }

private:
    std::map<std::string, double> rates;
};

bool installBenchFolder() {
    const char* configured = std::getenv("TMPDIR");
    std::string pattern = std::string(configured != nullptr && configured[0] == '/'
                                          ? configured
                                          : "/tmp") +
                          "/trellis-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return false;
    benchFolder = pattern;
    return ::setenv("TMPDIR", (benchFolder + "/").c_str(), 1) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (!installBenchFolder() || !brio::setUpOwnLogging() ||
        !brio::processLogTarget()->isStarted()) {
        std::cerr << "no log file could be set up\n";
        return 1;
    }
    spdlogLogger();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    spdlog::shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(benchFolder, ignored);
    return 0;
}
