// The applet singleton's identity from the start-up document and its life
// from initialize to finalize, seen through the loaded library: the
// application id reaches the messaging library, the service role decides
// whether external registrations are kept or passed on, and the route source
// it gives the library lists its tables while it lives.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "tests/support/recording_route_sink.h"
#include "tests/support/trellis_session.h"

namespace trellis::test {
namespace {

// True when the instance keeps external registrations (the service role);
// false when it passes them on.
bool keepsExternalRegistrations(TestHost& host) {
    host.kestrel().clearCalls();
    const std::u16string document = msgTypesDocument({u"t"});
    host.kestrel().deliver(u"kestrel.SuiteMessage.VTSC.Pergola.RegisterMsg", document.c_str(), "A",
                           "1", 0);
    return host.kestrel().callsOf(KESTREL_DOUBLE_SEND_MESSAGE).empty();
}

std::string applicationIDGiven(TestHost& host) {
    const auto calls = host.kestrel().callsOf(KESTREL_DOUBLE_INITIALIZE);
    return calls.empty() ? "(none)" : calls.back().applicationID.value_or("(null)");
}

TEST(TrellisAppletTest, TheServiceRoleNeedsExactlyOne) {
    struct Case {
        std::optional<std::u16string> value;
        bool service;
    };
    const Case cases[] = {
        {u"1", true},   {u"true", false}, {u"01", false},
        {u" 1", false}, {u"", false},     {std::nullopt, false},
    };
    for (const Case& c : cases) {
        TestHost host;
        ASSERT_TRUE(host.ready()) << host.setupError();
        StartupDocument document;
        document.applicationID = u"A1";
        document.isServiceInstance = c.value;
        ASSERT_EQ(host.initialize(startupXml(document)), 0);
        EXPECT_EQ(applicationIDGiven(host), "A1");
        EXPECT_EQ(keepsExternalRegistrations(host), c.service)
            << printable(c.value.value_or(u"(absent)"));
    }
}

TEST(TrellisAppletTest, ADocumentThatDoesNotLoadGivesAnEmptyIdentity) {
    TestHost host;
    ASSERT_TRUE(host.ready()) << host.setupError();
    ASSERT_EQ(host.initialize(
                  u"<CommandLineArguments ApplicationID=\"A1\" IsServiceInstance=\"1\">"),
              0);
    EXPECT_EQ(applicationIDGiven(host), "");
    EXPECT_FALSE(keepsExternalRegistrations(host));
}

TEST(TrellisAppletTest, AfterFinalizeANewInstanceReadsItsOwnDocument) {
    TestHost host;
    ASSERT_TRUE(host.ready()) << host.setupError();
    StartupDocument first;
    first.applicationID = u"first";
    ASSERT_EQ(host.initialize(startupXml(first)), 0);

    HostCommand shutdown;
    shutdown.message = u"ShuttingDown";
    host.processMessage(shutdown);
    ASSERT_EQ(host.finalize(), 0);

    HostCommand command;
    command.message = u"m";
    EXPECT_EQ(host.processMessage(command).text, u"Undefined") << "no instance after finalize";

    StartupDocument second;
    second.applicationID = u"second";
    second.isServiceInstance = u"1";
    ASSERT_EQ(host.initialize(startupXml(second)), 0);
    EXPECT_EQ(applicationIDGiven(host), "second");
    EXPECT_TRUE(keepsExternalRegistrations(host));
    host.services().clearSent();
    host.kestrel().clearCalls();
    EXPECT_EQ(host.processMessage(command).text, u"Success");
    EXPECT_EQ(host.kestrel().callsOf(KESTREL_DOUBLE_SEND_MESSAGE).size(), 1u)
        << "the new instance is not shutting down";
}

TEST(TrellisAppletTest, FinalizeWaitsForACallbackInProgressOnTheLibrarysThread) {
    TestHost host;
    ASSERT_TRUE(host.ready()) << host.setupError();
    ASSERT_EQ(host.initialize(startupXml()), 0);
    HostCommand registration;
    registration.sourceID = u"A";
    registration.message = u"VTSC.Trellis.registerMsg";
    registration.xmlData = msgTypesDocument({u"t"});
    host.processMessage(registration);

    KestrelMessage message{};
    message.messageName = u"kestrel.SuiteMessage.t";
    message.peerAppID = "B";
    message.peerAppVersion = "1";
    ASSERT_EQ(host.kestrel().startDelivery(&message, 1, 0), 0);
    ASSERT_GE(host.kestrel().waitForDeliveries(100), 100u);
    EXPECT_EQ(host.finalize(), 0);
    KestrelDoubleDeliveryStats stats{};
    host.kestrel().deliveryStats(&stats);
    EXPECT_FALSE(stats.running) << "closeKestrel stopped the library's thread";
    EXPECT_GE(host.services().sentCommands().size(), 100u);
}

// A library whose closeKestrel returns while one of its callbacks is still
// inside Trellis: finalize closes the library first, the router still serves
// that callback to its end, and finalize returns only once it has left.
TEST(TrellisAppletTest, FinalizeWaitsForACallbackStillInsideAfterTheLibraryClosed) {
    using namespace std::chrono_literals;
    TestHost host;
    ASSERT_TRUE(host.ready()) << host.setupError();
    ASSERT_EQ(host.initialize(startupXml()), 0);
    for (const char16_t* applet : {u"A", u"B"}) {
        HostCommand registration;
        registration.sourceID = applet;
        registration.message = u"VTSC.Trellis.registerMsg";
        registration.xmlData = msgTypesDocument({u"t"});
        ASSERT_EQ(host.processMessage(registration).text, u"Success");
    }
    host.kestrel().setCloseWaits(0);

    std::mutex gate;
    std::condition_variable changed;
    bool held = false;
    bool released = false;
    host.services().setSendHook([&](const HostCommand& command) {
        if (command.message != u"t") return;
        std::unique_lock<std::mutex> lock(gate);
        if (held) return;  // only the first delivery waits
        held = true;
        changed.notify_all();
        changed.wait_for(lock, 30s, [&] { return released; });
    });

    std::thread library(
        [&] { host.kestrel().deliver(u"kestrel.SuiteMessage.t", u"<d/>", "vtsc.ext", "1.0", 0); });
    {
        std::unique_lock<std::mutex> lock(gate);
        ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return held; }));
    }
    std::atomic<bool> finalized{false};
    std::thread hostThread([&] {
        host.finalize();
        finalized = true;
    });
    for (int i = 0; i < 1000 && host.kestrel().callsOf(KESTREL_DOUBLE_CLOSE).empty(); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(host.kestrel().callsOf(KESTREL_DOUBLE_CLOSE).size(), 1u) << "closed first";
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(finalized.load()) << "finalize returned while a callback was inside Trellis";
    {
        const std::lock_guard<std::mutex> lock(gate);
        released = true;
    }
    changed.notify_all();
    library.join();
    hostThread.join();
    EXPECT_TRUE(finalized.load());

    std::size_t deliveries = 0;
    for (const HostCommand& command : host.services().sentCommands())
        deliveries += command.message == u"t";
    EXPECT_EQ(deliveries, 2u) << "the router served both applets after closeKestrel";
    EXPECT_EQ(host.kestrel().deliverAfterClose(u"kestrel.SuiteMessage.t", u"<d/>", "vtsc.ext",
                                               "1.0", 0),
              1)
        << "no instance: not handled";
}

// A service instance on the double that has setKestrelRouteSource, and the
// source Trellis gave it at the start.
class RouteSourceTest : public TrellisSession {
protected:
    void SetUp() override {
        testHost = std::make_unique<TestHost>(TestHostOptions{KestrelVariant::RouteSource});
        ASSERT_TRUE(testHost->ready()) << testHost->setupError();
        StartupDocument document;
        document.isServiceInstance = u"1";
        ASSERT_EQ(testHost->initialize(startupXml(document)), 0);
        for (const KestrelCall& call : kestrel().calls()) {
            if (call.kind == KESTREL_DOUBLE_SET_ROUTE_SOURCE) routes = call.routeSource;
        }
        ASSERT_NE(routes, nullptr);
        clearRecords();
    }

    KestrelRouteSourceFn routes = nullptr;
};

TEST_F(RouteSourceTest, ListsWhatBothSidesRegisteredWhileTheInstanceLives) {
    RecordingRouteSink empty;
    EXPECT_EQ(routes(empty.sink()), 0);
    EXPECT_TRUE(empty.lines().empty());

    EXPECT_EQ(registerApplet({u"vtsc.demo.Both", u"vtsc.demo.Inside"}, u"vtsc.demo.reader", u"1.0",
                             u"7"),
              u"Success");
    const std::u16string outside = msgTypesDocument({u"vtsc.demo.Both", u"vtsc.demo.Outside"});
    EXPECT_EQ(deliver(u"kestrel.SuiteMessage.VTSC.Pergola.RegisterMsg", outside.c_str(),
                      "vtsc.demo.viewer", "2.0"),
              0);
    RecordingRouteSink sink;
    EXPECT_EQ(routes(sink.sink()), 0);
    EXPECT_EQ(sink.lines(), (std::vector<std::string>{
                                "type vtsc.demo.Both",
                                "  applet vtsc.demo.reader|1.0|7|0",
                                "  app vtsc.demo.viewer|2.0",
                                "type vtsc.demo.Inside",
                                "  applet vtsc.demo.reader|1.0|7|0",
                                "type vtsc.demo.Outside",
                                "  app vtsc.demo.viewer|2.0",
                            }));

    // A sink without its functions gets nothing; after finalize nobody does.
    KestrelRouteSink incomplete{nullptr, nullptr, nullptr, nullptr};
    EXPECT_EQ(routes(&incomplete), 1);
    EXPECT_EQ(routes(nullptr), 1);
    EXPECT_EQ(host().finalize(), 0);
    RecordingRouteSink afterwards;
    EXPECT_EQ(routes(afterwards.sink()), 1);
    EXPECT_TRUE(afterwards.lines().empty());
}

}  // namespace
}  // namespace trellis::test
