// Costs of the route tables: a lookup that takes one type's entries from a
// table of 1,000 types with 10 entries each, and a change on that table,
// which dumps the whole table through the log function (a no-op here, so the
// figure is the tables' own walk and calls).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/support/numbered.h"
#include "routing/route_tables.h"
#include "util/log_channel.h"

namespace trellis {
namespace {

using bench::numbered;

constexpr int kEntriesPerType = 10;

int noOpLog(int32_t, const char16_t*, const char16_t*, const char16_t*, const char16_t*,
            const char16_t*, ...) {
    return 0;
}

std::vector<std::u16string> messageTypes(int count) {
    std::vector<std::u16string> types;
    for (int t = 0; t < count; ++t) types.push_back(numbered(u"vtsc.bench.message.", t));
    return types;
}

InternalRouteEntry appletEntry(int n) {
    return InternalRouteEntry{numbered(u"com.veltrix.applet.", n), u"1.0.0.0",
                              numbered(u"instance-", n), false};
}

// Fills the internal table with `types` types of 10 entries, logging nothing.
void fill(RouteTables& tables, const std::vector<std::u16string>& types) {
    hostLog.set(nullptr);
    for (const std::u16string& type : types) {
        for (int e = 0; e < kEntriesPerType; ++e) tables.addInternalRoute(type, appletEntry(e));
    }
}

void BM_InternalLookup(benchmark::State& state) {
    const std::vector<std::u16string> types = messageTypes(static_cast<int>(state.range(0)));
    RouteTables tables;
    fill(tables, types);
    std::size_t next = 0;
    for (auto _ : state) {
        InternalRouteSet targets;
        tables.getInternalTargets(types[next], targets);
        benchmark::DoNotOptimize(targets);
        next = (next + 1) % types.size();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InternalLookup)->Arg(1000);

void BM_AbsentTypeLookup(benchmark::State& state) {
    const std::vector<std::u16string> types = messageTypes(static_cast<int>(state.range(0)));
    RouteTables tables;
    fill(tables, types);
    const std::u16string absent = u"vtsc.bench.nobody";
    for (auto _ : state) {
        InternalRouteSet targets;
        tables.getInternalTargets(absent, targets);
        benchmark::DoNotOptimize(targets);
    }
}
BENCHMARK(BM_AbsentTypeLookup)->Arg(1000);

// One add and one removal per iteration, each followed by the full dump.
void BM_AddRemoveWithDump(benchmark::State& state) {
    const std::vector<std::u16string> types = messageTypes(static_cast<int>(state.range(0)));
    RouteTables tables;
    fill(tables, types);
    hostLog.set(&noOpLog);
    const InternalRouteEntry extra = appletEntry(kEntriesPerType);
    std::size_t next = 0;
    for (auto _ : state) {
        tables.addInternalRoute(types[next], extra);
        tables.removeInternalRoute(types[next], extra);
        next = (next + 1) % types.size();
    }
    hostLog.set(nullptr);
    state.SetItemsProcessed(2 * state.iterations());
}
BENCHMARK(BM_AddRemoveWithDump)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace trellis
