// Throughput of the XML to JSON conversion on generated notification
// documents of about 10 KB and 1 MB, through the UTF-16 entry point the router
// calls and through the UTF-8 one under it. Bytes are those of the UTF-8 XML.
// Each call converts a fresh copy of the text (the conversion overwrites it),
// made inside the timed loop as the router's command record is. Beside the
// time, faults_per_call counts the process's minor page faults (getrusage)
// per call: memory given back to the system and touched again shows there.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <map>
#include <string>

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

double minorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_minflt);
}

void reportPerCall(benchmark::State& state, std::size_t bytes, double faultsBefore) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
    state.counters["faults_per_call"] =
        benchmark::Counter(minorFaults() - faultsBefore, benchmark::Counter::kAvgIterations);
}

void BM_ConvertXmlToJson(benchmark::State& state) {
    const std::string& xml = documentOfSize(static_cast<std::size_t>(state.range(0)));
    std::u16string wide;
    if (!trellis::StringUtils::UTF8ToNative(xml.c_str(), wide)) {
        state.SkipWithError("the document does not convert to UTF-16");
        return;
    }
    const double faultsBefore = minorFaults();
    for (auto _ : state) {
        std::u16string text = wide;
        benchmark::DoNotOptimize(trellis::convertXmlToJson(text));
        benchmark::DoNotOptimize(text.data());
    }
    reportPerCall(state, xml.size(), faultsBefore);
}

void BM_XmlToJsonUtf8(benchmark::State& state) {
    const std::string& xml = documentOfSize(static_cast<std::size_t>(state.range(0)));
    const double faultsBefore = minorFaults();
    for (auto _ : state) {
        std::string text = xml;
        std::string json = trellis::xmlToJsonUtf8(text.data());
        benchmark::DoNotOptimize(json.data());
    }
    reportPerCall(state, xml.size(), faultsBefore);
}

BENCHMARK(BM_ConvertXmlToJson)->Arg(10 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_XmlToJsonUtf8)->Arg(10 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
