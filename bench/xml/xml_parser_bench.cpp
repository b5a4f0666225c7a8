// XMLParser speed: loading a registration document and walking its msgType
// nodes as the registration handlers do (a typical 300-byte one and one of
// 50 types), building and serialising the router's feature-capability
// answer, and reading a command envelope.
#include <benchmark/benchmark.h>

#include <set>
#include <string>

#include "entry/command_envelope.h"
#include "routing/feature_capability_response.h"
#include "xml/xml_parser.h"

namespace trellis {
namespace {

std::u16string registration(int types) {
    std::u16string text = u"<msgTypes>\n";
    for (int i = 0; i < types; ++i) {
        const std::string number = std::to_string(i);
        text += u"  <msgType sendMessageViaMainThread=\"true\">VTSC.Bench.Message" +
                std::u16string(number.begin(), number.end()) + u"</msgType>\n";
    }
    return text + u"</msgTypes>\n";
}

// What handleInternalRegistration does with one document.
void walkRegistration(benchmark::State& state, const std::u16string& document) {
    for (auto _ : state) {
        XMLParser parser;
        parser.initWithXMLString(document);
        if (!parser.nodeExistsXQuery(u"/msgTypes")) state.SkipWithError("no msgTypes");
        int32_t count = 0;
        const XMLNodeList nodes = parser.getNodeListForXQuery(u"/msgTypes/msgType", &count);
        for (int32_t index = 0; index < count; ++index) {
            const XMLElement node = parser.getNodeAtIndexFromNodeList(nodes, index);
            std::u16string messageType;
            parser.getNodeXMLString(node, messageType);
            const StringMap attributes = parser.getAttrsMapOfNode(node);
            benchmark::DoNotOptimize(messageType.data());
            benchmark::DoNotOptimize(attributes.size());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(document.size() * sizeof(char16_t)));
}

void BM_RegistrationTypical(benchmark::State& state) {
    // Four types: about 300 characters.
    walkRegistration(state, registration(4));
}
BENCHMARK(BM_RegistrationTypical);

void BM_RegistrationFiftyTypes(benchmark::State& state) {
    walkRegistration(state, registration(50));
}
BENCHMARK(BM_RegistrationFiftyTypes);

// The router's answer builder, on the failure path (with the error element,
// from a second document) and on the success path.
void buildResponse(benchmark::State& state, const std::u16string& feature) {
    const std::set<std::u16string> supportedFeatures{u"missingfontwf"};
    for (auto _ : state) {
        std::u16string markup;
        buildFeatureCapabilityResponse(feature, u"42", supportedFeatures, markup);
        benchmark::DoNotOptimize(markup.data());
    }
}

void BM_BuildFeatureCapabilityResponse(benchmark::State& state) {
    buildResponse(state, u"missingfont");
}
BENCHMARK(BM_BuildFeatureCapabilityResponse);

void BM_BuildFeatureCapabilityResponseSupported(benchmark::State& state) {
    buildResponse(state, u"MissingFontWF");
}
BENCHMARK(BM_BuildFeatureCapabilityResponseSupported);

void BM_ParseCommandEnvelope(benchmark::State& state) {
    const std::u16string text =
        u"<command><requestID>r1</requestID><targetType>Applet</targetType>"
        u"<targetID>VTSC.Target</targetID><targetVersion>1.0</targetVersion>"
        u"<targetInstanceID>1</targetInstanceID><sourceID>vtsc.app</sourceID>"
        u"<sourceVersion>2.0</sourceVersion><sourceInstanceID>7</sourceInstanceID>"
        u"<message>VTSC.Some.Message</message><xmlData><payload a='1'>x</payload></xmlData>"
        u"<isAsync>true</isAsync><enableLog>true</enableLog><mainThread>false</mainThread>"
        u"</command>";
    for (auto _ : state) {
        CommandRecord record = parseCommandXml(text);
        benchmark::DoNotOptimize(record.xmlData.data());
    }
}
BENCHMARK(BM_ParseCommandEnvelope);

}  // namespace
}  // namespace trellis

BENCHMARK_MAIN();
