// The monitor's lines, their JSON form, its filter, and the name owners
// behind them, from the bus driver's owner changes.
#include "kestrel/tool/bus_traffic.h"

#include <gtest/gtest.h>

namespace kestrel {
namespace {

// Checks, without a bus, how observed messages become monitor lines and JSON and which of them the
// filter admits. Each test first feeds owner changes to a NameOwners, then passes hand-built
// Traffic through the function under test together with those owners. The receiver is resolved
// through the owners, while the sender is the id the message claims; the owners serve to mark a
// claim that the sending connection does not hold. The owner changes must therefore come before
// any message is described.
constexpr const char* kPen = "com.veltrix.Kestrel.App.vtsc_2edemo_2epen";
constexpr const char* kService = "com.veltrix.Kestrel.App.vtsc_2etrellis_2eservice";

TEST(NameOwnersTest, FollowsEachOwnerChangeOfAParticipantsName) {
    NameOwners owners;
    // The arguments are the name, its old owner and its new owner; an empty owner means there was
    // none or is none now.
    owners.ownerChanged(kPen, "", ":1.5");
    owners.ownerChanged("org.example.Other", "", ":1.6");
    owners.ownerChanged("com.veltrix.Kestrel.Router.vtsc_2edemo_2epen", "",
                        ":1.5");  // not an App name
    EXPECT_EQ(owners.applicationOf(":1.5"), std::optional<std::string>("vtsc.demo.pen"));
    EXPECT_EQ(owners.applicationOf(":1.6"), std::nullopt);
    // No owner of this name was ever reported: a well-known name is decoded from its own text,
    // while a unique name needs a recorded owner.
    EXPECT_EQ(owners.applicationOf(kService), std::optional<std::string>("vtsc.trellis.service"));
    EXPECT_TRUE(owners.holds(":1.5", "vtsc.demo.pen"));
    EXPECT_FALSE(owners.holds(":1.6", "vtsc.demo.pen"));

    // One change must both take the id from the old connection and give it to the new one.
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
    // The payload is optional because a missing one prints as (null) and an empty one as an empty
    // pair of quotes.
    auto wire = [](const char* sender, const char* version, std::optional<std::string> payload) {
        WireMessage message;
        message.name = "kestrel.SuiteMessage.vtsc.demo.Annotate";
        message.payload = std::move(payload);
        message.senderAppID = sender;
        message.senderAppVersion = version;
        return message;
    };
    // A forward has two identities: the participant that passes the message on and the one it came
    // from. The version printed is the origin's, here 2.
    WireMessage forward = wire("vtsc.demo.pen", "", std::string("<f/>"));
    forward.name = "vtsc.demo.Annotate";
    forward.originAppID = "vtsc.demo.origin";
    forward.originAppVersion = "2";
    // An activation has no message name; its payload is printed as the command line.
    WireMessage activate;
    activate.senderAppID = "vtsc.demo.pen";
    activate.payload = "--page 2";
    // The tab must come out as a backslash and a t, so that one message stays on one line.
    WireMessage skipping = wire("vtsc.demo.pen", "1.5", std::string("a\tb"));
    skipping.skipServiceForward = true;
    // Claims no id, so its line has no unverified-sender mark even though it comes from :1.7,
    // which holds no name.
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
    // Two cases turn on the sending connection alone: :1.5 holds the pen's id and gets no mark,
    // while :1.7 claims the same id and has its unique name appended.
    for (const auto& c : cases) EXPECT_EQ(describeTraffic(c.traffic, owners), c.line);
}

// Leaves the payload unset, which the JSON test expects as null.
WireMessage named(const char* name, const char* sender) {
    WireMessage message;
    message.name = name;
    message.senderAppID = sender;
    return message;
}

TEST(TrafficFilterTest, TypesFromToAndKindsMustAllFit) {
    NameOwners owners;
    owners.ownerChanged(kPen, "", ":1.5");
    owners.ownerChanged(kService, "", ":1.2");
    const Traffic annotate{"Deliver", ":1.5", ":1.2",
                           named("kestrel.SuiteMessage.vtsc.demo.Annotate", "vtsc.demo.pen")};
    // A broadcast has no destination, so a filter on receivers can never admit it.
    const Traffic zoom{"Broadcast", ":1.2", "",
                       named("kestrel.SuiteMessage.vtsc.demo.Zoom", "vtsc.trellis.service")};
    const Traffic forward{"Forward", ":1.5", ":1.2", named("vtsc.demo.Annotate", "vtsc.demo.pen")};
    const Traffic activate{"Activate", ":1.2", ":1.5", named("", "vtsc.trellis.service")};
    // A filter holds kinds, type patterns, senders and receivers. An empty list sets no limit,
    // entries within a list are alternatives, and the lists must all fit. Patterns cover the whole
    // type, so vtsc.demo alone admits nothing, while vtsc.demo.* admits three of the four. The
    // type is tried without the kestrel.SuiteMessage. prefix as well as in full; the full spelling
    // admits only the Deliver, as the Forward's name has no prefix.
    const struct {
        TrafficFilter filter;
        const char* admitted;  // of annotate, zoom, forward, activate: a letter each
    } cases[] = {
        {{}, "azfv"},
        {{kAllKinds, {"vtsc.demo.Annotate"}, {}, {}}, "a-f-"},
        {{kAllKinds, {"kestrel.SuiteMessage.vtsc.demo.Annotate"}, {}, {}}, "a---"},
        {{kAllKinds, {"vtsc.demo.*"}, {}, {}}, "azf-"},
        {{kAllKinds, {"*Zoom", "*.Annot?te"}, {}, {}}, "azf-"},
        {{kAllKinds, {"vtsc.demo"}, {}, {}}, "----"},
        {{kAllKinds, {}, {"vtsc.demo.pen"}, {}}, "a-f-"},
        {{kAllKinds, {}, {"vtsc.demo.pen", "vtsc.trellis.service"}, {}}, "azfv"},
        {{kAllKinds, {}, {}, {"vtsc.trellis.service"}}, "a-f-"},  // a broadcast has no receiver
        {{kAllKinds, {}, {}, {"vtsc.demo.pen"}}, "---v"},
        {{kKindBroadcast | kKindActivate, {}, {}, {}}, "-z-v"},
        {{kKindDeliver, {"vtsc.demo.*"}, {"vtsc.demo.pen"}, {"vtsc.trellis.service"}}, "a---"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.admitted);
        std::string admitted;
        const char* letters = "azfv";
        int index = 0;
        // The order must match the letters: a for annotate, z for zoom, f for forward and v for
        // activate. A message that is held back leaves a dash, so a-f- means the first and the
        // third passed.
        for (const Traffic* traffic : {&annotate, &zoom, &forward, &activate}) {
            admitted.push_back(c.filter.admits(*traffic, owners) ? letters[index] : '-');
            ++index;
        }
        EXPECT_EQ(admitted, c.admitted);
    }
    EXPECT_EQ(messageTypeOf("kestrel.SuiteMessage.a"), "a");
    // The prefix is removed only at the start of a name.
    EXPECT_EQ(messageTypeOf("x.kestrel.SuiteMessage.a"), "x.kestrel.SuiteMessage.a");
}

TEST(TrafficJsonTest, EachMemberAsOneObjectWithTheTime) {
    NameOwners owners;
    owners.ownerChanged(kPen, "", ":1.5");
    owners.ownerChanged(kService, "", ":1.2");
    WireMessage deliver = named("kestrel.SuiteMessage.t", "vtsc.demo.pen");
    deliver.senderAppVersion = "1.5";
    // The quotes and the line break must be escaped for the JSON string to stay valid and on one
    // line.
    deliver.payload = "<a x=\"1\"/>\n";
    WireMessage forward = named("t", "vtsc.demo.pen");
    forward.originAppID = "vtsc.demo.origin";
    forward.originAppVersion = "2";
    WireMessage activate = named("", "vtsc.demo.pen");
    activate.payload = "--page 2";
    const Moment at{1'798'969'039'730'123, 0};
    // The readable time comes from isoTime itself, so this test fixes its place in the object but
    // not its format; the microseconds are spelled out.
    const std::string time =
        "{\"time\":\"" + isoTime(at.realtimeUsec) + "\",\"timeUsec\":1798969039730123,";
    // Only the part after the time is listed. Absent values are null and not empty strings: the
    // receiver of a broadcast, and a payload that was not set. The keys depend on the kind, so a
    // Forward has an origin but no skipServiceForward.
    const struct {
        Traffic traffic;
        const char* rest;
    } cases[] = {
        {{"Deliver", ":1.5", ":1.2", deliver},
         "\"kind\":\"Deliver\",\"from\":\"vtsc.demo.pen\",\"version\":\"1.5\","
         "\"to\":\"vtsc.trellis.service\",\"name\":\"kestrel.SuiteMessage.t\","
         "\"payload\":\"<a x=\\\"1\\\"/>\\n\",\"skipServiceForward\":false}"},
        {{"Broadcast", ":1.7", "", named("kestrel.SuiteMessage.t", "vtsc.demo.pen")},
         "\"kind\":\"Broadcast\",\"from\":\"vtsc.demo.pen\",\"version\":\"\",\"to\":null,"
         "\"name\":\"kestrel.SuiteMessage.t\",\"payload\":null,\"skipServiceForward\":false,"
         "\"unverified-sender\":\":1.7\"}"},
        {{"Forward", ":1.5", ":1.2", forward},
         "\"kind\":\"Forward\",\"from\":\"vtsc.demo.pen\",\"to\":\"vtsc.trellis.service\","
         "\"origin\":\"vtsc.demo.origin\",\"version\":\"2\",\"name\":\"t\",\"payload\":null}"},
        {{"Activate", ":1.5", ":1.44", activate},
         "\"kind\":\"Activate\",\"from\":\"vtsc.demo.pen\",\"to\":\":1.44\","
         "\"commandLine\":\"--page 2\"}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rest);
        EXPECT_EQ(trafficJson(c.traffic, owners, at), time + c.rest);
    }
}

}  // namespace
}  // namespace kestrel
