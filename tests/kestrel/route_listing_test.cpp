// The Routes method of a participant of the real library, as a python3-dbus
// client and busctl call it: NotSupported without a route source or when the
// source has none to give, and what a source writes as the reply, made fit
// for the bus (ill-formed UTF-8 repaired, null texts empty, entries before
// the first type dropped). Trellis's own source is tested in tests/host.
#include <atomic>

#include "kestrel/bus_names.h"
#include "tests/kestrel/kestrel_peer_fixture.h"

namespace kestrel::test {
namespace {

constexpr const char* kSelf = "vtsc.test.self";
constexpr const char* kNotSupported =
    "refused: org.freedesktop.DBus.Error.NotSupported Not a Trellis instance: there are no route "
    "tables\n";

std::atomic<int> sourceCalls{0};

// A source as another user of the library might write one.
int32_t untidySource(const KestrelRouteSink* sink) {
    ++sourceCalls;
    sink->hostApplet(sink->context, "before", "any", "type", 1);
    sink->application(sink->context, "before", "any");
    sink->messageType(sink->context, "t.\xC3");
    sink->hostApplet(sink->context, "applet", nullptr, "\xFF", 7);
    sink->application(sink->context, nullptr, "1.0");
    sink->messageType(sink->context, nullptr);
    sink->messageType(sink->context, "t.\xE6\x97\xA5");
    sink->application(sink->context, "app", "2.0");
    return 0;
}

int32_t failingSource(const KestrelRouteSink*) {
    ++sourceCalls;
    return 1;
}

class RouteListingTest : public KestrelPeerTest {
protected:
    void TearDown() override {
        setKestrelRouteSource(nullptr);
        KestrelPeerTest::TearDown();
    }

    std::string routes() {
        std::string output;
        pythonClient({"--to", kSelf, "--routes"}, &output);
        return output;
    }
};

TEST_F(RouteListingTest, AnswersWhatTheSourceWritesAndNotSupportedWithoutOne) {
    ASSERT_EQ(join(kSelf), 0);
    EXPECT_EQ(routes(), kNotSupported);

    sourceCalls = 0;
    setKestrelRouteSource(&untidySource);
    EXPECT_EQ(routes(),
              "type=t.\xEF\xBF\xBD\n"
              "  applet=applet||\xEF\xBF\xBD|1\n"
              "  app=|1.0\n"
              "type=\n"
              "type=t.\xE6\x97\xA5\n"
              "  app=app|2.0\n");
    EXPECT_EQ(sourceCalls.load(), 1);

    setKestrelRouteSource(&failingSource);
    EXPECT_EQ(routes(), kNotSupported);
    EXPECT_EQ(sourceCalls.load(), 2);

    // The source outlives the participant; removing it is what ends it.
    setKestrelRouteSource(&untidySource);
    closeKestrel();
    ASSERT_EQ(join(kSelf), 0);
    std::string call;
    EXPECT_EQ(pythonClient({"--to", kSelf, "--routes"}, &call), 0) << call;
    setKestrelRouteSource(nullptr);
    EXPECT_EQ(routes(), kNotSupported);
    EXPECT_EQ(sourceCalls.load(), 3);
}

TEST_F(RouteListingTest, TakesNoArguments) {
    ASSERT_EQ(join(kSelf), 0);
    setKestrelRouteSource(&untidySource);
    auto process = trellis::test::ChildProcess::start({"/usr/bin/busctl", "--user", "call",
                                                       *busNameForApp(kSelf), kObjectPath,
                                                       kInterface, kRoutesMember, "s", "x"});
    ASSERT_NE(process, nullptr);
    EXPECT_NE(process->wait(20s), 0);
    EXPECT_NE(process->errors().find("Invalid arguments 's' to call com.veltrix.Kestrel1.Routes(), "
                                     "expecting ''."),
              std::string::npos)
        << process->errors();
}

}  // namespace
}  // namespace kestrel::test
