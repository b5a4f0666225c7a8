// Records into a log file, side by side, from 1 thread, 4 threads and 4
// processes:
//   trellis  Trellis's own logging, the road every log call of the system
//            takes when the host gives no log function (fallbackHostLog ->
//            Logger -> LogTargetDefault);
//   spdlog   the same line shape through spdlog's basic file sink with a
//            flush after every record (the same durability: each record is
//            in the file when the call returns);
//   write    one plain write() of a line of exactly Trellis's bytes (UTF-16,
//            the same fields, CR LF) to a file opened with O_APPEND, from one
//            thread: the physical limit of a record that is in the file when
//            the call returns. For 4 writers the limit is that rate times 4;
//            it is not measured, as 4 writers appending to one file contend
//            in the kernel and would be no limit.
// Every run stays below the size at which Trellis's log rolls (a roll copies
// the file, a cost of its own that the others never pay): the thread rows
// write a fixed number of records into a file emptied first, the process rows
// empty their file before each iteration, and a run in which the log rolled
// is reported as an error. The repetitions of all rows are interleaved
// (bench_defaults.h); the table printed after the runs compares the medians
// in records/s. Trellis writes UTF-16, so its lines hold twice the bytes of
// spdlog's UTF-8 ones for the same characters: the MB/s columns are shown,
// not compared. The logs live in a fresh folder that is installed as $TMPDIR.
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

#include "bench/support/bench_defaults.h"
#include "logging/log_location.h"
#include "logging/own_logging.h"
#include "util/utf8_codec.h"

namespace {

constexpr int Processes = 4;
constexpr int RecordsPerProcess = 20000;
constexpr int Threads = 4;
// Records of one thread row's run: at most about 190 bytes each, 38 MB in
// all, below the 50 MiB at which the log rolls at the threshold the own
// logging sets.
constexpr int64_t RecordsPerRun = 200000;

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

// True when Trellis's log has rolled since the folder was made.
bool trellisLogRolled() {
    return !brio::rolledLogFiles(brio::systemLogEnv(), trellis::toUtf16(trellisLogPath().c_str()))
                .empty();
}

template <Writer Write, const Target& File>
void threadsWriting(benchmark::State& state) {
    if (state.thread_index() == 0 && !emptyFile(File)) state.SkipWithError("cannot empty the file");
    int64_t record = 0;
    for (auto _ : state) Write(static_cast<int>(state.thread_index()), record++);
    state.SetItemsProcessed(state.iterations());
    // Every thread has left the loop here: the file holds all their lines.
    if (state.thread_index() != 0) return;
    state.SetBytesProcessed(fileSize(File.path()) - File.keep);
    if (trellisLogRolled()) state.SkipWithError("Trellis's log rolled: the run wrote too much");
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
    if (trellisLogRolled()) state.SkipWithError("Trellis's log rolled: the run wrote too much");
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

// The thread rows: RecordsPerRun records in all, shared among the threads
// (a benchmark's iteration count holds for each of its threads).
#define THREAD_ROW(function, threads) \
    BENCHMARK(function)->Threads(threads)->Iterations(RecordsPerRun / (threads))->UseRealTime()
THREAD_ROW(BM_TrellisLog, 1);
THREAD_ROW(BM_TrellisLog, Threads);
THREAD_ROW(BM_SpdlogLog, 1);
THREAD_ROW(BM_SpdlogLog, Threads);
THREAD_ROW(BM_PlainWrite, 1);
BENCHMARK(BM_TrellisLogProcesses)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SpdlogLogProcesses)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- the table ------------------------------------------------------------------

// The console output, plus each benchmark's median rates (or its one run's,
// when it runs once) kept for the table.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (!median && run.run_type == Run::RT_Aggregate) continue;
            // By function and thread count ("threads:4"; empty for one).
            const std::string key = run.run_name.function_name + run.run_name.threads;
            if (!median && rates.count(key) != 0) continue;
            Rates& kept = rates[key];
            kept.records = counter(run, "items_per_second");
            kept.bytes = counter(run, "bytes_per_second");
            repetitions = median ? run.repetitions : 1;
        }
    }

    void printTable() const {
        const struct {
            const char* row;
            const char* trellis;
            const char* spdlog;
            int writers;  // the plain write's limit: one writer's rate times this
        } rows[] = {
            {"1 thread", "BM_TrellisLogthreads:1", "BM_SpdlogLogthreads:1", 1},
            {"4 threads", "BM_TrellisLogthreads:4", "BM_SpdlogLogthreads:4", Threads},
            {"4 processes", "BM_TrellisLogProcesses", "BM_SpdlogLogProcesses", Processes},
        };
        const Rates oneWriter = find("BM_PlainWritethreads:1");
        std::printf(
            "\nMedians of %d repetitions, in records/s. write: one plain write() per record "
            "from one thread,\ntimes the writers (for 4 writers an ideal, not measured). "
            "x write, x spdlog: Trellis's records/s over theirs.\n",
            static_cast<int>(repetitions));
        std::printf("%-12s %-35s %-17s %-13s\n", "", "records/s", "MB/s", "bytes/record");
        std::printf("%-12s %11s %11s %11s %8s %8s %6s %6s %8s %9s\n", "", "trellis", "spdlog",
                    "write", "trellis", "spdlog", "trel.", "spdlog", "x write", "x spdlog");
        for (const auto& row : rows) {
            const Rates ours = find(row.trellis);
            const Rates theirs = find(row.spdlog);
            const double limit = oneWriter.records * row.writers;
            std::printf("%-12s %11.0f %11.0f %11.0f %8.1f %8.1f %6.1f %6.1f %8.2f %9.2f\n", row.row,
                        ours.records, theirs.records, limit, ours.bytes / 1e6, theirs.bytes / 1e6,
                        perRecord(ours), perRecord(theirs), ratio(ours.records, limit),
                        ratio(ours.records, theirs.records));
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
    std::vector<char*> arguments;
    if (!trellis::bench::initializeBenchmarks(argc, argv, arguments)) return 1;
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
