// Both ways in at once: the messaging double delivers from its own thread
// (routed messages and external registration churn) while the host's thread
// registers applets and routes commands. Nothing may crash, no registration
// may be lost, and every answer must be one the host can get.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/trellis_session.h"

namespace trellis::test {
namespace {

// Every registration dumps the whole internal table, so the number of types
// is kept modest; the host's thread routes several commands per registration.
constexpr int kHostTypes = 500;
constexpr int kSendsPerType = 6;
constexpr uint64_t kRounds = 3000;

std::u16string hostType(int i) {
    const std::string digits = std::to_string(i);
    return u"host." + std::u16string(digits.begin(), digits.end());
}

class ConcurrentRoutingTest : public TrellisSession {
protected:
    void SetUp() override { startService(); }
};

TEST_F(ConcurrentRoutingTest, HostAndLibraryThreadsRouteAndRegisterAtOnce) {
    registerApplet({u"from.outside"}, u"VTSC.Listener");
    clearRecords();

    const std::u16string churnTypes = msgTypesDocument({u"churn.a", u"churn.b"});
    KestrelMessage script[3]{};
    script[0].messageName = u"kestrel.SuiteMessage.from.outside";
    script[0].payload = u"<n/>";
    script[1].messageName = u"kestrel.SuiteMessage.VTSC.Pergola.RegisterMsg";
    script[1].payload = churnTypes.c_str();
    script[2].messageName = u"kestrel.SuiteMessage.VTSC.Pergola.UnRegisterMsg";
    script[2].payload = churnTypes.c_str();
    for (KestrelMessage& message : script) {
        message.peerAppID = "vtsc.churner";
        message.peerAppVersion = "1";
    }
    ASSERT_EQ(kestrel().startDelivery(script, 3, kRounds), 0);

    int unexpectedAnswers = 0;
    for (int i = 0; i < kHostTypes; ++i) {
        const std::u16string type = hostType(i);
        if (registerApplet({type}, u"VTSC.Worker", u"1", u"1") != u"Success") ++unexpectedAnswers;
        for (int send = 0; send < kSendsPerType; ++send) {
            const std::u16string answer = this->send(send % 2 == 0 ? u"churn.a" : type, u"<d/>");
            if (answer != u"Success") ++unexpectedAnswers;
        }
    }
    kestrel().waitForDeliveryEnd();
    EXPECT_EQ(unexpectedAnswers, 0);

    KestrelDoubleDeliveryStats stats{};
    kestrel().deliveryStats(&stats);
    EXPECT_EQ(stats.delivered, 3 * kRounds);
    EXPECT_EQ(stats.nonZeroResults, 0u);

    std::size_t listenerDeliveries = 0;
    for (const HostCommand& command : sentToHost()) {
        if (command.message == u"from.outside" && command.targetID == u"VTSC.Listener")
            ++listenerDeliveries;
    }
    EXPECT_EQ(listenerDeliveries, kRounds) << "every routed message reached its applet";

    // Every registration made on the host's thread is still there.
    clearRecords();
    for (int i = 0; i < kHostTypes; ++i) deliver(hostType(i), nullptr);
    EXPECT_EQ(sentToHost().size(), static_cast<std::size_t>(kHostTypes));
}

}  // namespace
}  // namespace trellis::test
