// The defaults every benchmark program of the tree runs with: 5 repetitions
// of each benchmark, the runs of all of them interleaved at random (so that a
// change in the machine's load falls on every row alike), and only their
// aggregates reported, so that every table shows medians. Flags given on the
// command line come after the defaults and win. Used by the programs' main
// functions, and as the whole main of those without a printer of their own
// (bench_main.cpp).
#pragma once

#include <vector>

namespace trellis::bench {

// Hands the defaults and then `argv` to Google Benchmark. `arguments` keeps
// what it did not recognise, the program's name first; false (and a message)
// when that is more than the name and the program takes no flags of its own.
bool initializeBenchmarks(int argc, char** argv, std::vector<char*>& arguments,
                          bool ownFlagsAllowed = false);

}  // namespace trellis::bench
