// Delivery of one message from the messaging library to 10 registered host
// applets, through the loaded library's callback.
#include <benchmark/benchmark.h>

#include <string>

#include "tests/support/host_command.h"
#include "tests/support/startup_document.h"
#include "tests/support/test_host.h"

namespace {

using trellis::test::ArgsBlock;
using trellis::test::HostCommand;
using trellis::test::TestHost;

const char16_t* quietSend(CommandArgs*, HostReleaseFn*) { return nullptr; }
int quietLog(int32_t, const char16_t*, const char16_t*, const char16_t*, const char16_t*,
             const char16_t*, ...) {
    return 0;
}

void BM_DeliverToTenApplets(benchmark::State& state) {
    TestHost host;
    InitializationStructure services{};
    services.sendToHost = &quietSend;
    services.logCallback = &quietLog;
    const std::u16string startup = trellis::test::startupXml();
    host.initializeRaw(startup.c_str(), &services);
    auto processMessage = reinterpret_cast<TrellisProcessMessageFn>(host.trellisSymbol("processMessage"));
    for (int applet = 0; applet < 10; ++applet) {
        const std::string digits = std::to_string(applet);
        HostCommand command;
        command.sourceID = u"VTSC.Applet" + std::u16string(digits.begin(), digits.end());
        command.message = u"VTSC.Trellis.registerMsg";
        command.xmlData = u"<msgTypes><msgType>delivered.type</msgType></msgTypes>";
        ArgsBlock block(command);
        HostReleaseFn release = nullptr;
        processMessage(&block.block(), &release);
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(host.kestrel().deliver(u"kestrel.SuiteMessage.delivered.type",
                                                        u"<payload><item>1</item></payload>",
                                                        "vtsc.sender", "1.0", 0));
    }
    host.finalize();
}
BENCHMARK(BM_DeliverToTenApplets);

}  // namespace
