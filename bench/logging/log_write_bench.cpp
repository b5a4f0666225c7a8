// Records into a log file, three ways side by side, from 1 thread, 4 threads
// and 4 processes:
//   trellis  Trellis's own logging, the road every log call of the system
//            takes when the host gives no log function (fallbackHostLog ->
//            Logger -> LogTargetDefault);
//   spdlog   the same line shape through spdlog's basic file sink with a
//            flush after every record (the same durability: each record is
//            in the file when the call returns);
//   write    one plain write() of a line of exactly Trellis's bytes (UTF-16,
//            the same fields, CR LF) to a file opened with O_APPEND: the
//            physical limit of a record that is in the file when the call
//            returns.
// Every benchmark runs 5 times, the runs of all of them interleaved at
// random; the table printed after the runs compares the medians, in
// records/s and in bytes/s (the bytes each writer added to its file). Trellis writes UTF-16, so its
// lines hold twice the bytes of spdlog's UTF-8 ones for the same characters. The logs live in a
// fresh folder that is installed as $TMPDIR.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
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
std::string plainPath() { return benchFolder + "/plain.log"; }

int64_t fileSize(const std::string& path) {
    struct stat facts {};
    return ::stat(path.c_str(), &facts) == 0 ? static_cast<int64_t>(facts.st_size) : 0;
}

// --- the three writers ------------------------------------------------------

void writeTrellis(int writer, int64_t record) {
    brio::fallbackHostLog(30, u"Trellis", u"TrellisExternal", u"", u"", u"writer %d record %lld",
                          writer, static_cast<long long>(record));
}

std::shared_ptr<spdlog::logger> spdlogLogger() {
    static const std::shared_ptr<spdlog::logger> logger = [] {
        auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(spdlogPath());
        auto made = std::make_shared<spdlog::logger>("bench", sink);
        // A Trellis record line: "%C" is the two-digit year, "[%l]" the
        // level name in brackets ("[info]", as long as "[INFO]").
        made->set_pattern("%m/%d/%C %H:%M:%S:%e | [%l] |  | Trellis |  |  |  | Trellis | %t | %v");
        made->set_level(spdlog::level::trace);
        made->flush_on(spdlog::level::trace);
        return made;
    }();
    return logger;
}

void writeSpdlog(int writer, int64_t record) {
    spdlogLogger()->info("writer {} record {}", writer, record);
}

// The plain writer's file, opened once before any writer starts (the
// children of the process rows share it, as they share Trellis's).
int plainFd = -1;

void appendAscii(std::u16string& line, const char* text) {
    for (; *text != 0; ++text) line.push_back(static_cast<char16_t>(*text));
}

void appendDecimal(std::u16string& line, uint64_t value) {
    char16_t digits[20];
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char16_t>(u'0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0) line.push_back(digits[--count]);
}

// What a Trellis record line of this thread holds before its message: the
// stamp of the current second, the level and the six fields, the thread id.
std::u16string plainPrefix() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char stamp[32] = "00/00/00 00:00:00";
    if (::localtime_r(&now, &local) != nullptr) {
        std::strftime(stamp, sizeof stamp, "%m/%d/%y %H:%M:%S", &local);
    }
    std::u16string prefix;
    appendAscii(prefix, stamp);
    appendAscii(prefix, ":000 | [INFO] |  | Trellis |  |  |  | Trellis | ");
    appendDecimal(prefix, static_cast<uint64_t>(::gettid()));
    appendAscii(prefix, " | writer ");
    return prefix;
}

// Kept per thread; a forked child makes its own (its thread id differs).
struct PlainLine {
    bool made = false;
    std::size_t prefixLength = 0;
    std::u16string units;
};
thread_local PlainLine plainLine;

// The line is put together as cheaply as a line can be: the prefix kept,
// the two numbers and CR LF appended into kept memory.
void writePlain(int writer, int64_t record) {
    PlainLine& line = plainLine;
    if (!line.made) {
        line.made = true;
        line.units = plainPrefix();
        line.prefixLength = line.units.size();
        line.units.reserve(line.prefixLength + 64);
    }
    line.units.resize(line.prefixLength);
    appendDecimal(line.units, static_cast<uint64_t>(writer));
    appendAscii(line.units, " record ");
    appendDecimal(line.units, static_cast<uint64_t>(record));
    appendAscii(line.units, "\r\n");
    const std::size_t bytes = line.units.size() * sizeof(char16_t);
    if (::write(plainFd, line.units.data(), bytes) != static_cast<ssize_t>(bytes)) std::abort();
}

// --- the rows -----------------------------------------------------------------

using Writer = void (*)(int, int64_t);

// Each writer's file, emptied before a run (Trellis's keeps its FF FE).
struct Target {
    std::string (*path)();
    off_t keep;
};

bool emptyFile(const Target& target) { return ::truncate(target.path().c_str(), target.keep) == 0; }

template <Writer Write, const Target& File>
void threadsWriting(benchmark::State& state) {
    if (state.thread_index() == 0 && !emptyFile(File)) state.SkipWithError("cannot empty the file");
    int64_t record = 0;
    for (auto _ : state) Write(static_cast<int>(state.thread_index()), record++);
    state.SetItemsProcessed(state.iterations());
    // Every thread has left the loop here: the file holds all their lines.
    if (state.thread_index() == 0) state.SetBytesProcessed(fileSize(File.path()) - File.keep);
}

// One iteration: four processes, each writing its records, all at once.
template <Writer Write, const Target& File>
void processesWriting(benchmark::State& state) {
    int64_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (!emptyFile(File)) {
            state.SkipWithError("cannot empty the file");
            break;
        }
        state.ResumeTiming();
        std::vector<pid_t> children;
        for (int writer = 0; writer < Processes; ++writer) {
            const pid_t child = ::fork();
            if (child == 0) {
                plainLine.made = false;
                for (int64_t record = 0; record < RecordsPerProcess; ++record) {
                    Write(writer, record);
                }
                ::_exit(0);
            }
            children.push_back(child);
        }
        for (const pid_t child : children) ::waitpid(child, nullptr, 0);
        state.PauseTiming();
        bytes += fileSize(File.path()) - File.keep;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * Processes * RecordsPerProcess);
    state.SetBytesProcessed(bytes);
}

const Target TrellisFile{trellisLogPath, 2};
const Target SpdlogFile{spdlogPath, 0};
const Target PlainFile{plainPath, 0};

void BM_TrellisLog(benchmark::State& state) { threadsWriting<writeTrellis, TrellisFile>(state); }
void BM_SpdlogLog(benchmark::State& state) { threadsWriting<writeSpdlog, SpdlogFile>(state); }
void BM_PlainWrite(benchmark::State& state) { threadsWriting<writePlain, PlainFile>(state); }
void BM_TrellisLogProcesses(benchmark::State& state) {
    processesWriting<writeTrellis, TrellisFile>(state);
}
void BM_SpdlogLogProcesses(benchmark::State& state) {
    processesWriting<writeSpdlog, SpdlogFile>(state);
}
void BM_PlainWriteProcesses(benchmark::State& state) {
    processesWriting<writePlain, PlainFile>(state);
}

// A run stays well below the 50 MiB at which Trellis's log rolls (a
// roll copies the file, a cost of its own that the other two never pay);
// the process rows empty their file before each iteration.
constexpr double ThreadRunSeconds = 0.2;

BENCHMARK(BM_TrellisLog)->Threads(1)->Threads(4)->UseRealTime()->MinTime(ThreadRunSeconds);
BENCHMARK(BM_SpdlogLog)->Threads(1)->Threads(4)->UseRealTime()->MinTime(ThreadRunSeconds);
BENCHMARK(BM_PlainWrite)->Threads(1)->Threads(4)->UseRealTime()->MinTime(ThreadRunSeconds);
BENCHMARK(BM_TrellisLogProcesses)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SpdlogLogProcesses)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainWriteProcesses)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- the table ------------------------------------------------------------------

// The console output, plus each benchmark's median rates kept for the table.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median") continue;
            // By function and thread count ("threads:4"; empty for one).
            Rates& kept = rates[run.run_name.function_name + run.run_name.threads];
            kept.records = counter(run, "items_per_second");
            kept.bytes = counter(run, "bytes_per_second");
            repetitions = run.repetitions;
        }
    }

    void printTable() const {
        const struct {
            const char* row;
            const char* trellis;
            const char* spdlog;
            const char* plain;
        } rows[] = {
            {"1 thread", "BM_TrellisLogthreads:1", "BM_SpdlogLogthreads:1",
             "BM_PlainWritethreads:1"},
            {"4 threads", "BM_TrellisLogthreads:4", "BM_SpdlogLogthreads:4",
             "BM_PlainWritethreads:4"},
            {"4 processes", "BM_TrellisLogProcesses", "BM_SpdlogLogProcesses",
             "BM_PlainWriteProcesses"},
        };
        std::printf(
            "\nMedians of %d repetitions. x write: Trellis's records/s over the plain "
            "write's; x spdlog: Trellis's bytes/s over spdlog's.\n",
            static_cast<int>(repetitions));
        std::printf("%-12s %-35s %-26s %-20s\n", "", "records/s", "MB/s", "bytes/record");
        std::printf("%-12s %11s %11s %11s %8s %8s %8s %6s %6s %6s %8s %9s\n", "", "trellis",
                    "spdlog", "write", "trellis", "spdlog", "write", "trel.", "spdlog", "write",
                    "x write", "x spdlog");
        for (const auto& row : rows) {
            const Rates ours = find(row.trellis);
            const Rates theirs = find(row.spdlog);
            const Rates plain = find(row.plain);
            std::printf(
                "%-12s %11.0f %11.0f %11.0f %8.1f %8.1f %8.1f %6.1f %6.1f %6.1f %8.2f %9.2f\n",
                row.row, ours.records, theirs.records, plain.records, ours.bytes / 1e6,
                theirs.bytes / 1e6, plain.bytes / 1e6, perRecord(ours), perRecord(theirs),
                perRecord(plain), ratio(ours.records, plain.records),
                ratio(ours.bytes, theirs.bytes));
        }
    }

private:
    struct Rates {
        double records = 0;
        double bytes = 0;
    };

    static double counter(const Run& run, const char* name) {
        const auto found = run.counters.find(name);
        return found == run.counters.end() ? 0 : found->second.value;
    }
    static double ratio(double ours, double theirs) { return theirs > 0 ? ours / theirs : 0; }
    static double perRecord(const Rates& rates) { return ratio(rates.bytes, rates.records); }

    Rates find(const char* name) const {
        const auto found = rates.find(name);
        return found == rates.end() ? Rates{} : found->second;
    }

    std::map<std::string, Rates> rates;
    int64_t repetitions = 0;
};

bool installBenchFolder() {
    const char* configured = std::getenv("TMPDIR");
    std::string pattern =
        std::string(configured != nullptr && configured[0] == '/' ? configured : "/tmp") +
        "/trellis-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return false;
    benchFolder = pattern;
    return ::setenv("TMPDIR", (benchFolder + "/").c_str(), 1) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Five repetitions of each benchmark, interleaved at random so that a
    // change in the machine's load falls on all columns alike; flags given
    // on the command line come after these and win.
    std::vector<char*> arguments{argv[0]};
    std::string repeated = "--benchmark_repetitions=5";
    std::string interleaved = "--benchmark_enable_random_interleaving=true";
    arguments.push_back(repeated.data());
    arguments.push_back(interleaved.data());
    arguments.insert(arguments.end(), argv + 1, argv + argc);
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    if (benchmark::ReportUnrecognizedArguments(count, arguments.data())) return 1;
    if (!installBenchFolder() || !brio::setUpOwnLogging() ||
        !brio::processLogTarget()->isStarted()) {
        std::cerr << "no log file could be set up\n";
        return 1;
    }
    plainFd = ::open(plainPath().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (plainFd < 0) {
        std::cerr << "no plain file could be opened\n";
        return 1;
    }
    spdlogLogger();
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printTable();
    benchmark::Shutdown();
    spdlog::shutdown();
    ::close(plainFd);
    std::error_code ignored;
    std::filesystem::remove_all(benchFolder, ignored);
    return 0;
}
