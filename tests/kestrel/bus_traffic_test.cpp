// The monitor's lines and the name owners behind them, from the bus driver's
// owner changes.
#include "kestrel/tool/bus_traffic.h"

#include <gtest/gtest.h>

namespace kestrel::tool {
namespace {

constexpr const char* kPen = "com.veltrix.Kestrel.App.vtsc_2edemo_2epen";
constexpr const char* kService = "com.veltrix.Kestrel.App.vtsc_2etrellis_2eservice";

TEST(NameOwnersTest, FollowsEachOwnerChangeOfAParticipantsName) {
    NameOwners owners;
    owners.ownerChanged(kPen, "", ":1.5");
    owners.ownerChanged("org.example.Other", "", ":1.6");
    owners.ownerChanged("com.veltrix.Kestrel.Router.vtsc_2edemo_2epen", "",
                        ":1.5");  // not an App name
    EXPECT_EQ(owners.applicationOf(":1.5"), std::optional<std::string>("vtsc.demo.pen"));
    EXPECT_EQ(owners.applicationOf(":1.6"), std::nullopt);
    EXPECT_EQ(owners.applicationOf(kService), std::optional<std::string>("vtsc.trellis.service"));
    EXPECT_TRUE(owners.holds(":1.5", "vtsc.demo.pen"));
    EXPECT_FALSE(owners.holds(":1.6", "vtsc.demo.pen"));

    owners.ownerChanged(kPen, ":1.5", ":1.9");  // handed over
    EXPECT_FALSE(owners.holds(":1.5", "vtsc.demo.pen"));
    EXPECT_TRUE(owners.holds(":1.9", "vtsc.demo.pen"));
    owners.ownerChanged(kPen, ":1.9", "");  // released
    EXPECT_EQ(owners.applicationOf(":1.9"), std::nullopt);
}

TEST(DescribeTrafficTest, EachMemberAsOneLine) {
    NameOwners owners;
    owners.ownerChanged(kPen, "", ":1.5");
    owners.ownerChanged(kService, "", ":1.2");
    auto wire = [](const char* sender, const char* version, std::optional<std::string> payload) {
        WireMessage message;
        message.name = "kestrel.SuiteMessage.vtsc.demo.Annotate";
        message.payload = std::move(payload);
        message.senderAppID = sender;
        message.senderAppVersion = version;
        return message;
    };
    WireMessage forward = wire("vtsc.demo.pen", "", std::string("<f/>"));
    forward.name = "vtsc.demo.Annotate";
    forward.originAppID = "vtsc.demo.origin";
    forward.originAppVersion = "2";
    WireMessage activate;
    activate.senderAppID = "vtsc.demo.pen";
    activate.payload = "--page 2";
    WireMessage skipping = wire("vtsc.demo.pen", "1.5", std::string("a\tb"));
    skipping.skipServiceForward = true;
    WireMessage nobody;
    nobody.payload = "";
    const struct {
        Traffic traffic;
        const char* line;
    } cases[] = {
        {{"Deliver", ":1.5", ":1.2", wire("vtsc.demo.pen", "1.5", std::string("<note/>"))},
         "Deliver from=\"vtsc.demo.pen\" version=\"1.5\" to=\"vtsc.trellis.service\" "
         "name=\"kestrel.SuiteMessage.vtsc.demo.Annotate\" payload=\"<note/>\""},
        {{"Deliver", ":1.5", kService, skipping},
         "Deliver from=\"vtsc.demo.pen\" version=\"1.5\" to=\"vtsc.trellis.service\" "
         "name=\"kestrel.SuiteMessage.vtsc.demo.Annotate\" payload=\"a\\tb\" skipServiceForward=1"},
        {{"Broadcast", ":1.5", "", wire("vtsc.demo.pen", "", std::nullopt)},
         "Broadcast from=\"vtsc.demo.pen\" version=\"\" to=everyone "
         "name=\"kestrel.SuiteMessage.vtsc.demo.Annotate\" payload=(null)"},
        {{"Forward", ":1.5", ":1.2", forward},
         "Forward from=\"vtsc.demo.pen\" to=\"vtsc.trellis.service\" origin=\"vtsc.demo.origin\" version=\"2\" "
         "name=\"vtsc.demo.Annotate\" payload=\"<f/>\""},
        {{"Activate", ":1.5", ":1.2", activate},
         "Activate from=\"vtsc.demo.pen\" to=\"vtsc.trellis.service\" commandLine=\"--page 2\""},
        {{"Activate", ":1.7", ":1.2", nobody},
         "Activate from=\"\" to=\"vtsc.trellis.service\" commandLine=\"\""},
        // A receiver nobody holds the name of, by its unique name.
        {{"Deliver", ":1.5", ":1.44", wire("vtsc.demo.pen", "1", std::string("x"))},
         "Deliver from=\"vtsc.demo.pen\" version=\"1\" to=\":1.44\" "
         "name=\"kestrel.SuiteMessage.vtsc.demo.Annotate\" payload=\"x\""},
        // A sender that does not hold the id it claims.
        {{"Deliver", ":1.7", ":1.2", wire("vtsc.demo.pen", "1", std::string("x"))},
         "Deliver from=\"vtsc.demo.pen\" version=\"1\" to=\"vtsc.trellis.service\" "
         "name=\"kestrel.SuiteMessage.vtsc.demo.Annotate\" payload=\"x\" unverified-sender=\":1.7\""},
    };
    for (const auto& c : cases) EXPECT_EQ(describeTraffic(c.traffic, owners), c.line);
}

}  // namespace
}  // namespace kestrel::tool
