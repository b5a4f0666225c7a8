// The benchmark programs' default flags.
#include "bench/support/bench_defaults.h"

#include <benchmark/benchmark.h>

namespace trellis::bench {
namespace {

// Google Benchmark takes non-constant texts; it only reads them.
char kRepetitions[] = "--benchmark_repetitions=5";
char kInterleaved[] = "--benchmark_enable_random_interleaving=true";
char kAggregatesOnly[] = "--benchmark_report_aggregates_only=true";

}  // namespace

bool initializeBenchmarks(int argc, char** argv, std::vector<char*>& arguments,
                          bool ownFlagsAllowed) {
    // The program's name has to stay first, since Initialize skips that entry and reads flags only
    // after it. With --benchmark_repetitions=1 on the command line, the list holds 5 and then 1,
    // and the later one counts.
    arguments.assign({argv[0], kRepetitions, kInterleaved, kAggregatesOnly});
    arguments.insert(arguments.end(), argv + 1, argv + argc);
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    // Initialize removed the flags it knew and lowered count, so the entries past it are stale.
    arguments.resize(static_cast<std::size_t>(count));
    if (ownFlagsAllowed) return true;
    // Reports true when anything follows the name, hence the negation.
    return !benchmark::ReportUnrecognizedArguments(count, arguments.data());
}

}  // namespace trellis::bench
