// Throughput of the XML to JSON conversion on generated notification
// documents of about 10 KB, 1 MB and 50 MB, through the UTF-16 entry point the
// router calls and through the UTF-8 one under it. Bytes are those of the
// UTF-8 XML. Each call converts a fresh copy of the text (the conversion
// overwrites it), made inside the timed loop as the router's command record
// is.
//
// Beside the time, two memory figures:
// - faults_per_call: the process's minor page faults (getrusage) in one warm
//   call, counted around the call alone on a few calls after the timed loop
//   (the copy of the text is made before the count starts, the result freed
//   after it ends): memory given back to the system and touched again shows
//   there. For the UTF-8 entry the count includes the pages of the string it
//   returns, a fresh allocation the caller frees; result_faults counts those
//   of a plain copy of that string, made and counted the same way, so the
//   conversion's own memory takes the difference.
// - peak_rss_mb: the process's peak resident size (VmHWM, reset when the
//   benchmark starts), and added_rss_mb: that peak less the resident size at
//   the start, where the document and its UTF-16 form are already made. Run
//   one size per process (--benchmark_filter) for a peak of that size alone.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "bench/xml/xml_to_json_documents.h"
#include "util/string_utils.h"
#include "xml/xml_to_json.h"

namespace {

const std::string& documentOfSize(std::size_t bytes) {
    static std::map<std::size_t, std::string> documents;
    auto found = documents.find(bytes);
    if (found == documents.end()) {
        found = documents.emplace(bytes, trellis::bench::notificationDocument(bytes)).first;
    }
    return found->second;
}

long minorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// A "VmHWM:" or "VmRSS:" figure of /proc/self/status, in bytes.
double statusBytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.compare(0, prefix.size(), prefix) == 0) {
            return std::stod(line.substr(prefix.size())) * 1024.0;
        }
    }
    return 0;
}

// Starts the peak resident size afresh from the resident size now.
void resetPeak() {
    std::ofstream clearRefs("/proc/self/clear_refs");
    clearRefs << "5";
}

double median(std::vector<long> values) {
    std::sort(values.begin(), values.end());
    return static_cast<double>(values[values.size() / 2]);
}

// The median minor faults of one call of `convert` on a fresh copy made by
// `copy`, over a few calls; and, for a string result, of a copy of it.
template <typename Copy, typename Convert>
std::pair<double, double> faultsPerWarmCall(Copy copy, Convert convert) {
    std::vector<long> calls;
    std::vector<long> resultCopies;
    for (int call = 0; call < 5; ++call) {
        auto text = copy();
        long before = minorFaults();
        const auto result = convert(text);
        calls.push_back(minorFaults() - before);
        benchmark::DoNotOptimize(result);
        if constexpr (std::is_same_v<decltype(result), const std::string>) {
            before = minorFaults();
            const std::string copied(result);
            resultCopies.push_back(minorFaults() - before);
            benchmark::DoNotOptimize(copied.data());
        } else {
            resultCopies.push_back(0);
        }
    }
    return {median(calls), median(resultCopies)};
}

// After the timed loop, before faults are counted (a copy of a result would
// add to the peak).
void reportPeak(benchmark::State& state, double startRss) {
    const double peak = statusBytes("VmHWM");
    state.counters["peak_rss_mb"] = peak / 1e6;
    state.counters["added_rss_mb"] = (peak - startRss) / 1e6;
}

void report(benchmark::State& state, std::size_t bytes, std::pair<double, double> faults) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
    state.counters["faults_per_call"] = faults.first;
    state.counters["result_faults"] = faults.second;
}

void BM_ConvertXmlToJson(benchmark::State& state) {
    const std::string& xml = documentOfSize(static_cast<std::size_t>(state.range(0)));
    std::u16string wide;
    if (!trellis::StringUtils::UTF8ToNative(xml.c_str(), wide)) {
        state.SkipWithError("the document does not convert to UTF-16");
        return;
    }
    resetPeak();
    const double startRss = statusBytes("VmRSS");
    for (auto _ : state) {
        std::u16string text = wide;
        benchmark::DoNotOptimize(trellis::convertXmlToJson(text));
        benchmark::DoNotOptimize(text.data());
    }
    reportPeak(state, startRss);
    const auto faults =
        faultsPerWarmCall([&] { return wide; },
                          [](std::u16string& text) { return trellis::convertXmlToJson(text); });
    report(state, xml.size(), faults);
}

void BM_XmlToJsonUtf8(benchmark::State& state) {
    const std::string& xml = documentOfSize(static_cast<std::size_t>(state.range(0)));
    resetPeak();
    const double startRss = statusBytes("VmRSS");
    for (auto _ : state) {
        std::string text = xml;
        std::string json = trellis::xmlToJsonUtf8(text.data());
        benchmark::DoNotOptimize(json.data());
    }
    reportPeak(state, startRss);
    const auto faults =
        faultsPerWarmCall([&] { return xml; },
                          [](std::string& text) { return trellis::xmlToJsonUtf8(text.data()); });
    report(state, xml.size(), faults);
}

BENCHMARK(BM_ConvertXmlToJson)
    ->Arg(10 << 10)
    ->Arg(1 << 20)
    ->Arg(50 << 20)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_XmlToJsonUtf8)
    ->Arg(10 << 10)
    ->Arg(1 << 20)
    ->Arg(50 << 20)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
