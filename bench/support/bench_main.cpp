// The main function of the benchmark programs without a printer of their
// own: Google Benchmark's console report with the tree's defaults
// (bench_defaults.h).
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/support/bench_defaults.h"

int main(int argc, char** argv) {
    std::vector<char*> arguments;
    if (!trellis::bench::initializeBenchmarks(argc, argv, arguments)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
