// Delivery of one message from the messaging library to 10 registered host
// applets, through the loaded library's callback, as the quiet messaging
// library hands it over. Reports heap allocations per message ("allocs");
// deliverOnce is not inlined, so that callgrind can count it alone.
#include <benchmark/benchmark.h>

#include "bench/support/allocation_count.h"
#include "bench/support/quiet_trellis.h"

namespace trellis::bench {
namespace {

[[gnu::noinline]] void deliverOnce(QuietKestrel& kestrel, KestrelMessage& message) {
    benchmark::DoNotOptimize(kestrel.deliver(&message));
}

void BM_DeliverToTenApplets(benchmark::State& state) {
    QuietTrellis trellis;
    for (int applet = 0; applet < 10; ++applet) {
        trellis.registerApplet(u"delivered.type", numbered(u"VTSC.Applet", applet));
    }
    KestrelMessage message{};
    message.messageName = u"kestrel.SuiteMessage.delivered.type";
    message.payload = u"<payload><item>1</item></payload>";
    message.peerAppID = "vtsc.sender";
    message.peerAppVersion = "1.0";
    const auto work = [&] { deliverOnce(trellis.kestrel(), message); };
    state.counters["allocs"] = allocationsPerCall(1000, work);
    for (auto _ : state) work();
}
BENCHMARK(BM_DeliverToTenApplets);

}  // namespace
}  // namespace trellis::bench
