// Throughput of the XML to JSON conversion on generated notification
// documents of about 10 KB and 1 MB, through the UTF-16 entry point the router
// calls and through the UTF-8 one under it. Bytes are those of the UTF-8 XML.
#include <benchmark/benchmark.h>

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

void BM_ConvertXmlToJson(benchmark::State& state) {
    const std::string& xml = documentOfSize(static_cast<std::size_t>(state.range(0)));
    std::u16string wide;
    if (!trellis::StringUtils::UTF8ToNative(xml.c_str(), wide)) {
        state.SkipWithError("the document does not convert to UTF-16");
        return;
    }
    for (auto _ : state) {
        std::u16string text = wide;  // converted in place, so a fresh copy each time
        benchmark::DoNotOptimize(trellis::convertXmlToJson(text));
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(xml.size()));
}

void BM_XmlToJsonUtf8(benchmark::State& state) {
    const std::string& xml = documentOfSize(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        std::string text = xml;  // parsed in place, so a fresh copy each time
        std::string json = trellis::xmlToJsonUtf8(text.data());
        benchmark::DoNotOptimize(json.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(xml.size()));
}

BENCHMARK(BM_ConvertXmlToJson)->Arg(10 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_XmlToJsonUtf8)->Arg(10 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
