// Messages from external applications, end to end: the messaging double
// delivers them to the loaded library's callback, and the test reads what
// Trellis sent to the host and back to the messaging library.
#include <gtest/gtest.h>

#include "tests/support/trellis_session.h"

namespace trellis::test {
namespace {

constexpr const char16_t* kPrefix = u"kestrel.SuiteMessage.";
// Put in front of the whole delivered name, so a name that already has the suite prefix ends up
// with it twice, once on each side of the plus sign.
constexpr const char16_t* kForwardPrefix = u"kestrel.SuiteMessage.ForwardMessageToService+";

std::u16string suite(const std::u16string& type) { return kPrefix + type; }

class KestrelMessagesTest : public TrellisSession {
protected:
    void SetUp() override { start(); }
};

class ServiceKestrelMessagesTest : public TrellisSession {
protected:
    void SetUp() override { startService(); }

    // Serves for unregistration too, since only the name differs. A failed ASSERT_EQ leaves this
    // helper but not the calling test, which then runs on with the table unchanged.
    void registerExternal(const std::u16string& name, const std::vector<std::u16string>& types,
                          const char* appID, const char* version) {
        const std::u16string document = msgTypesDocument(types);
        ASSERT_EQ(deliver(suite(name), document.c_str(), appID, version), 0);
    }
};

TEST_F(KestrelMessagesTest, RefreshEndpointsDoesNothingWithOrWithoutThePrefix) {
    for (const char16_t* name :
         {u"vtsc.RefreshEndpoints", u"kestrel.SuiteMessage.vtsc.RefreshEndpoints"}) {
        EXPECT_EQ(deliver(name, u"<x/>"), 0);
    }
    // The result 0 alone would not tell a message that was ignored from one that was passed on, so
    // both outward paths are checked.
    EXPECT_TRUE(sentToKestrel().empty());
    EXPECT_TRUE(sentToHost().empty());
}

TEST_F(KestrelMessagesTest, ThePrefixCountsOnlyAtTheStart) {
    // The type is registered with the prefix text inside it. If the prefix were cut out wherever
    // it stood, the lookup would miss this entry or the host would see a shorter message name.
    registerApplet({u"x.kestrel.SuiteMessage.t"});
    clearRecords();
    EXPECT_EQ(deliver(u"x.kestrel.SuiteMessage.t", nullptr), 0);
    const auto commands = sentToHost();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].message, u"x.kestrel.SuiteMessage.t");
}

TEST_F(KestrelMessagesTest, ANonServiceInstancePassesRegistrationsOn) {
    const std::u16string document = msgTypesDocument({u"t1"});
    EXPECT_EQ(deliver(suite(u"VTSC.Pergola.RegisterMsg"), document.c_str(), "A", "2"), 0);
    // The document and the sender's id and version travel unchanged, so the receiver of the
    // forwarded message can register A/2 as if it had been asked directly.
    const std::vector<SentKestrelMessage> expected = {
        {std::u16string(kForwardPrefix) + u"kestrel.SuiteMessage.VTSC.Pergola.RegisterMsg",
         document, "A", "2", 0},
    };
    EXPECT_EQ(sentToKestrel(), expected);

    clearRecords();
    send(u"t1");
    // One message is the command's own final send. An entry for A in the local table would have
    // added a second one.
    EXPECT_EQ(sentToKestrel().size(), 1u) << "the local external table stayed empty";
}

TEST_F(ServiceKestrelMessagesTest, TheServiceKeepsExternalRegistrations) {
    registerExternal(u"VTSC.Pergola.RegisterMsg", {u"t1", u"t2"}, "A", "2");
    clearRecords();
    send(u"t1");
    send(u"t2");
    auto sent = sentToKestrel();
    // Each command yields two messages, first the one for the registered application and then the
    // final send. Index 0 and 2 are therefore the copies for A, and 1 and 3 the final ones.
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].messageName, suite(u"t1"));
    EXPECT_EQ(sent[0].peerAppID, "A");
    EXPECT_EQ(sent[0].peerAppVersion, "2");
    EXPECT_EQ(sent[2].messageName, suite(u"t2"));
    EXPECT_EQ(sent[2].peerAppID, "A");

    // An external entry is found by id and version together. A/3 does not match the stored A/2, so
    // t1 still gives two messages; the removal below names A/2 and brings it down to one.
    registerExternal(u"VTSC.Pergola.UnRegisterMsg", {u"t1"}, "A", "3");
    clearRecords();
    send(u"t1");
    EXPECT_EQ(sentToKestrel().size(), 2u) << "another version removes nothing";

    registerExternal(u"VTSC.Pergola.UnRegisterMsg", {u"t1"}, "A", "2");
    clearRecords();
    send(u"t1");
    EXPECT_EQ(sentToKestrel().size(), 1u) << "only the final send is left";
}

TEST_F(ServiceKestrelMessagesTest, RegistrationDataThatRegistersNothing) {
    // Two outcomes are told apart here: data that does not parse, or is null, gives 1, while a
    // well-formed document without msgType nodes is logged and still gives 0.
    EXPECT_EQ(deliver(suite(u"VTSC.Pergola.RegisterMsg"), u"not xml", "A", "2"), 1);
    EXPECT_EQ(host().services().logCount(u"Failed to parse xml data in (un)registration message"),
              1u);
    EXPECT_EQ(deliver(suite(u"VTSC.Pergola.RegisterMsg"), u"<other/>", "A", "2"), 0);
    EXPECT_EQ(host().services().logCount(u"No msgType nodes in (external) registration message!"),
              1u);
    EXPECT_EQ(deliver(suite(u"VTSC.Pergola.RegisterMsg"), nullptr, "A", "2"), 1)
        << "no data is no document";
}

// Two applets, the first with every field of its own set, so that a field of
// one delivery carried into the next would show.
TEST_F(KestrelMessagesTest, EachRegisteredAppletGetsItsOwnCommandWithItsFlags) {
    // Built by hand because the entry takes its id, version and instance from the command's source
    // fields and its main-thread flag from the attribute in the document, and all four are to be
    // set.
    HostCommand registration;
    registration.sourceID = u"VTSC.Viewer";
    registration.sourceVersion = u"3";
    registration.sourceInstanceID = u"5";
    registration.message = u"VTSC.Trellis.registerMsg";
    registration.xmlData =
        u"<msgTypes><msgType sendMessageViaMainThread=\"true\">t</msgType></msgTypes>";
    send(registration);
    registerApplet({u"t"}, u"VTSC.A", u"", u"");
    clearRecords();

    EXPECT_EQ(deliver(suite(u"t"), u"<payload/>", "B", "9.1"), 0);
    // The viewer is expected first because a type's entries are kept in descending order of id,
    // and VTSC.Viewer sorts after VTSC.A. The order of registration plays no part.
    HostCommand viewer;
    viewer.targetType = u"Applet";
    viewer.targetID = u"VTSC.Viewer";
    viewer.targetVersion = u"3";
    viewer.targetInstanceID = u"5";
    viewer.sourceID = u"B";
    viewer.sourceVersion = u"9.1";
    viewer.sourceInstanceID = u"1";  // filled with Trellis's own instance
    viewer.message = u"t";
    viewer.xmlData = u"<payload/>";
    viewer.isAsync = true;
    viewer.mainThread = true;
    viewer.routedDelivery = true;
    // Starting from a copy keeps everything but the target and the thread flag equal, so a
    // difference in any shared field fails for both deliveries.
    HostCommand other = viewer;
    other.targetID = u"VTSC.A";
    other.targetVersion = u"";
    other.targetInstanceID = u"";
    other.mainThread = false;
    EXPECT_EQ(sentToHost(), (std::vector<HostCommand>{viewer, other}));
    EXPECT_TRUE(sentToKestrel().empty()) << "taken here, not passed on";
}

TEST_F(KestrelMessagesTest, WhatNobodyTakesGoesToTheServiceUnlessItMayNot) {
    struct Case {
        const char* sender;
        uint8_t skip;
        bool passedOn;
    };
    // Both the sender and the skip value can stop forwarding. The names ZHUB and INVALID are
    // compared with their case, which is why zhub is passed on, and a skip of 1 holds back a
    // message from B that would otherwise go out.
    const Case cases[] = {
        {"B", 0, true},  {"ZHUB", 0, false}, {"INVALID", 0, false},
        {"B", 1, false}, {"zhub", 0, true},
    };
    for (const Case& c : cases) {
        clearRecords();
        EXPECT_EQ(deliver(u"unclaimed", u"<d/>", c.sender, "1", c.skip), 0) << c.sender;
        const auto sent = sentToKestrel();
        if (!c.passedOn) {
            EXPECT_TRUE(sent.empty()) << c.sender;
            continue;
        }
        // The expected name has the prefix once, since unclaimed was delivered without it and is
        // not completed first.
        const std::vector<SentKestrelMessage> expected = {
            {std::u16string(kForwardPrefix) + u"unclaimed", u"<d/>", c.sender, "1", 0},
        };
        EXPECT_EQ(sent, expected);
    }
}

TEST_F(ServiceKestrelMessagesTest, TheServiceDropsWhatNobodyTakes) {
    EXPECT_EQ(deliver(u"unclaimed", u"<d/>", "B", "1"), 0);
    // The same delivery from B is forwarded by an instance that is not the service. The service is
    // where forwarding ends, so here the message must leave no trace on either side.
    EXPECT_TRUE(sentToKestrel().empty());
    EXPECT_TRUE(sentToHost().empty());
}

TEST_F(ServiceKestrelMessagesTest, RegisteredApplicationsGetTheMessageToo) {
    registerExternal(u"VTSC.Pergola.RegisterMsg", {u"t"}, "A", "2");
    clearRecords();
    EXPECT_EQ(deliver(suite(u"t"), nullptr, "B", "1"), 0);
    // In a sent message the peer fields name the receiver, so A/2 stands where the sender B/1
    // stood on arrival. The null payload stays null and does not turn into an empty text.
    const std::vector<SentKestrelMessage> expected = {
        {suite(u"t"), std::nullopt, "A", "2", 0},
    };
    EXPECT_EQ(sentToKestrel(), expected);
}

TEST_F(KestrelMessagesTest, AppletMessagesReachTheHostAsTheirDocumentSays) {
    struct Case {
        const char16_t* message;
        bool takesSender;
        const char16_t* targetType;
    };
    // For the first five messages the sender B/9 replaces the source given in the document;
    // vtsc.other keeps doc.source. The two registration messages are also redirected to Core,
    // although each document says Container.
    const Case cases[] = {
        {u"QuitUI", true, u"Container"},
        {u"ContainerMenuItemClicked", true, u"Container"},
        {u"OnUIQuitConfirmationCancel", true, u"Container"},
        {u"vtsc.core.AppletRegistration", true, u"Core"},
        {u"vtsc.core.AppletUnRegistration", true, u"Core"},
        {u"vtsc.other", false, u"Container"},
    };
    for (const Case& c : cases) {
        clearRecords();
        const std::u16string document =
            std::u16string(
                u"<command><targetType>Container</targetType><targetID>VTSC.Shell</targetID>"
                u"<sourceID>doc.source</sourceID><message>") +
            c.message +
            u"</message><xmlData><inner a=\"1\"/></xmlData><isAsync>true</isAsync></command>";
        EXPECT_EQ(deliver(suite(u"vtsc.core.AppletMessage"), document.c_str(), "B", "9"), 0);
        const auto commands = sentToHost();
        ASSERT_EQ(commands.size(), 1u) << printable(c.message);
        const HostCommand& command = commands[0];
        EXPECT_EQ(command.message, c.message);
        EXPECT_EQ(command.targetType, c.targetType);
        EXPECT_EQ(command.targetID, u"VTSC.Shell");
        EXPECT_EQ(command.sourceID, c.takesSender ? u"B" : u"doc.source");
        // The document has no sourceVersion, so a command that keeps its own source shows the
        // default 1.0.0.0.
        EXPECT_EQ(command.sourceVersion, c.takesSender ? u"9" : u"1.0.0.0");
        // The content of xmlData is handed on as markup text, with the element inside it intact
        // and without the xmlData tags.
        EXPECT_EQ(command.xmlData, u"<inner a=\"1\"/>");
        EXPECT_TRUE(command.isAsync);
        EXPECT_TRUE(command.externalOrigin);
    }
}

TEST_F(KestrelMessagesTest, AnAppletMessageThatIsNotXmlGoesOutWithTheDefaults) {
    EXPECT_EQ(deliver(suite(u"vtsc.core.AppletMessage"), u"garbage", "B", "9"), 0);
    const auto commands = sentToHost();
    ASSERT_EQ(commands.size(), 1u);
    // Data that does not parse does not stop the command: it is sent with an Invalid target type
    // and an empty message, still marked as coming from outside.
    EXPECT_EQ(commands[0].targetType, u"Invalid");
    EXPECT_EQ(commands[0].message, u"");
    EXPECT_TRUE(commands[0].externalOrigin);
}

TEST_F(KestrelMessagesTest, ANullRecordIsRefused) {
    EXPECT_EQ(kestrel().deliverNull(), 1);
    EXPECT_TRUE(sentToHost().empty());
}

// Uses its own host and not the session fixture, because the test itself has to finalize the
// library and then call into it once more.
TEST(KestrelMessagesAfterFinalize, ACallbackAfterFinalizeDoesNothing) {
    TestHost host;
    ASSERT_TRUE(host.ready()) << host.setupError();
    ASSERT_EQ(host.initialize(startupXml()), 0);
    EXPECT_EQ(host.finalize(), 0);
    // Drops whatever initialize and finalize sent, so that the last check sees only what the late
    // callback causes.
    host.services().clearSent();
    EXPECT_EQ(host.kestrel().deliverAfterClose(u"kestrel.SuiteMessage.t", nullptr, "B", "1", 0), 1);
    EXPECT_TRUE(host.services().sentCommands().empty());
}

}  // namespace
}  // namespace trellis::test
