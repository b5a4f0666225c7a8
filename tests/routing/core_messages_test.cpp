// Commands from the host, end to end through the loaded library: host
// applet registrations, delivery to the registered applets and external
// applications, the final send to the command's own target, the notification
// engine's JSON data and the started-up version.
#include <gtest/gtest.h>

#include "tests/support/trellis_session.h"

namespace trellis::test {
namespace {

constexpr const char16_t* kRegister = u"VTSC.Trellis.registerMsg";

class CoreMessagesTest : public TrellisSession {
protected:
    void SetUp() override { start(); }

    // Registers the external application `appID`/`version` for `types`
    // (only a service instance keeps external registrations).
    void registerExternal(const std::vector<std::u16string>& types, const char* appID,
                          const char* version) {
        const std::u16string document = msgTypesDocument(types);
        ASSERT_EQ(deliver(u"kestrel.SuiteMessage.VTSC.Pergola.RegisterMsg", document.c_str(), appID,
                          version),
                  0);
    }
};

class ServiceCoreMessagesTest : public CoreMessagesTest {
protected:
    void SetUp() override { startService(); }
};

TEST_F(CoreMessagesTest, RegistrationRegistersTheSourceForEachTypeWithItsMainThreadFlag) {
    HostCommand registration;
    registration.targetType = u"Core";
    registration.sourceID = u"VTSC.Viewer";
    registration.sourceVersion = u"3.0";
    registration.sourceInstanceID = u"9";
    registration.message = kRegister;
    registration.xmlData =
        u"<msgTypes><msgType>a.one</msgType>"
        u"<msgType sendMessageViaMainThread=\"true\">a.two</msgType></msgTypes>";
    EXPECT_EQ(send(registration), u"Success");
    clearRecords();

    deliver(u"kestrel.SuiteMessage.a.one", u"<p/>");
    deliver(u"kestrel.SuiteMessage.a.two", nullptr);
    const auto commands = sentToHost();
    ASSERT_EQ(commands.size(), 2u);
    for (const HostCommand& command : commands) {
        EXPECT_EQ(command.targetType, u"Applet");
        EXPECT_EQ(command.targetID, u"VTSC.Viewer");
        EXPECT_EQ(command.targetVersion, u"3.0");
        EXPECT_EQ(command.targetInstanceID, u"9");
        EXPECT_TRUE(command.isAsync);
        EXPECT_TRUE(command.routedDelivery);
        EXPECT_EQ(command.sourceID, u"vtsc.peer");
        EXPECT_EQ(command.sourceVersion, u"2.0");
    }
    EXPECT_FALSE(commands[0].mainThread);
    EXPECT_EQ(commands[0].xmlData, u"<p/>");
    EXPECT_TRUE(commands[1].mainThread);
    EXPECT_EQ(commands[1].xmlData, u"");
}

TEST_F(CoreMessagesTest, RegistrationDocumentsThatRegisterNothing) {
    struct Case {
        const char16_t* document;
        const char16_t* answer;
        const char16_t* logged;  // null: nothing at WARN
    };
    const Case cases[] = {
        {u"<msgTypes/>", u"Success", nullptr},
        {u"<types><msgType>a</msgType></types>", u"Success",
         u"No msgType nodes in (internal) registration message!"},
        {u"not xml", u"Undefined", u"Failed to parse xml data in (un)registration message"},
        {u"<msgTypes><msgType/></msgTypes>", u"Success", nullptr},
    };
    for (const Case& c : cases) {
        clearRecords();
        HostCommand registration;
        registration.sourceID = u"VTSC.Viewer";
        registration.message = kRegister;
        registration.xmlData = c.document;
        EXPECT_EQ(send(registration), c.answer) << printable(c.document);
        if (c.logged != nullptr) {
            EXPECT_EQ(host().services().logCount(c.logged), 1u) << host().services().describeLog();
        }
        EXPECT_EQ(host().services().logCount(u"registration message"), c.logged ? 1u : 0u);
        EXPECT_TRUE(sentToKestrel().empty());
    }
    clearRecords();
    deliver(u"a", nullptr);
    EXPECT_TRUE(sentToHost().empty()) << "nothing was registered";
}

TEST_F(CoreMessagesTest, ARegistrationTypeInAnotherCaseIsRoutedLikeAnyMessage) {
    EXPECT_EQ(send(u"VTSC.Trellis.RegisterMsg", msgTypesDocument({u"a"})), u"Success");
    const auto sent = sentToKestrel();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].messageName, u"kestrel.SuiteMessage.VTSC.Trellis.RegisterMsg");
}

TEST_F(CoreMessagesTest, UnregistrationRemovesOnlyTheSameInstance) {
    registerApplet({u"t"}, u"VTSC.Viewer", u"1.0", u"1");
    registerApplet({u"t"}, u"VTSC.Viewer", u"1.0", u"2", false);
    clearRecords();
    send(u"t");
    EXPECT_EQ(sentToHost().size(), 1u) << "another instance's unregistration removed it";

    registerApplet({u"t"}, u"VTSC.Viewer", u"1.0", u"1", false);
    clearRecords();
    send(u"t");
    EXPECT_TRUE(sentToHost().empty());
}

TEST_F(ServiceCoreMessagesTest, ReachesEveryRegisteredReceiverThenTheTarget) {
    registerApplet({u"t"}, u"A", u"1", u"i");
    registerApplet({u"t"}, u"B", u"1", u"j");
    registerExternal({u"t"}, "vtsc.ext", "4.2");
    clearRecords();

    EXPECT_EQ(send(u"t", u"<d/>", u"vtsc.target"), u"Success");
    const auto applets = sentToHost();
    ASSERT_EQ(applets.size(), 2u);
    EXPECT_EQ(applets[0].targetID, u"B");
    EXPECT_EQ(applets[0].targetInstanceID, u"j");
    EXPECT_EQ(applets[1].targetID, u"A");
    EXPECT_EQ(applets[1].targetInstanceID, u"i");
    for (const HostCommand& command : applets) {
        EXPECT_EQ(command.targetType, u"Applet");
        EXPECT_EQ(command.message, u"t");
        EXPECT_EQ(command.xmlData, u"<d/>");
        EXPECT_TRUE(command.isAsync);
        EXPECT_FALSE(command.mainThread);
        EXPECT_EQ(command.sourceID, u"VTSC.Trellis") << "Trellis's own identity fills the source";
        EXPECT_EQ(command.sourceVersion, u"1.0.0.0");
        EXPECT_EQ(command.sourceInstanceID, u"1");
    }
    const std::vector<SentKestrelMessage> expected = {
        {u"kestrel.SuiteMessage.t", u"<d/>", "vtsc.ext", "4.2", 0},
        {u"kestrel.SuiteMessage.t", u"<d/>", "vtsc.target", "", 0},
    };
    EXPECT_EQ(sentToKestrel(), expected);
}

TEST_F(ServiceCoreMessagesTest, ATargetThatIsTheRegisteredApplicationGetsTheMessageOnce) {
    registerExternal({u"t"}, "vtsc.ext", "4.2");
    clearRecords();
    HostCommand command;
    command.targetID = u"vtsc.ext";
    command.targetVersion = u"4.2";
    command.message = u"t";
    EXPECT_EQ(send(command), u"Success");
    const std::vector<SentKestrelMessage> expected = {
        {u"kestrel.SuiteMessage.t", std::nullopt, "vtsc.ext", "4.2", 0},
    };
    EXPECT_EQ(sentToKestrel(), expected) << "an empty payload goes to registrations as null";
}

// The registered target unregisters the moment it gets the message (on the
// library's thread, while the host's command is still being routed): it got
// the message once, and the command succeeded.
TEST_F(ServiceCoreMessagesTest, ATargetThatUnregistersOnReceiptIsNotSentTheMessageAgain) {
    registerExternal({u"t"}, "vtsc.ext", "4.2");
    const std::u16string document = msgTypesDocument({u"t"});
    kestrel().deliverOnSendTo("vtsc.ext", u"kestrel.SuiteMessage.VTSC.Pergola.UnRegisterMsg",
                              document.c_str(), "vtsc.ext", "4.2");
    clearRecords();
    HostCommand command;
    command.targetID = u"vtsc.ext";
    command.targetVersion = u"4.2";
    command.message = u"t";
    EXPECT_EQ(send(command), u"Success");
    const std::vector<SentKestrelMessage> expected = {
        {u"kestrel.SuiteMessage.t", std::nullopt, "vtsc.ext", "4.2", 0},
    };
    EXPECT_EQ(sentToKestrel(), expected);

    clearRecords();
    EXPECT_EQ(send(command), u"Success");
    const std::vector<SentKestrelMessage> afterwards = {
        {u"kestrel.SuiteMessage.t", u"", "vtsc.ext", "4.2", 0},
    };
    EXPECT_EQ(sentToKestrel(), afterwards) << "unregistered: sent as to any target";
}

TEST_F(CoreMessagesTest, TheFinalSendsResultIsTheAnswer) {
    EXPECT_EQ(send(u"nobody.registered"), u"Success");
    const std::vector<SentKestrelMessage> expected = {
        {u"kestrel.SuiteMessage.nobody.registered", u"", "", "", 0},
    };
    EXPECT_EQ(sentToKestrel(), expected);

    kestrel().setSendResult(7);
    EXPECT_EQ(send(u"nobody.registered"), u"Undefined");
}

TEST_F(CoreMessagesTest, ABlankMessageTypeIsRefused) {
    EXPECT_EQ(send(u""), u"Undefined");
    EXPECT_EQ(host().services().logCount(u"Message name is blank!"), 1u);
    EXPECT_TRUE(sentToKestrel().empty());
}

TEST_F(ServiceCoreMessagesTest, TheNotificationEnginesDataGoesOutwardAsJson) {
    registerApplet({u"vtsc.psb.post.notifications"});
    registerExternal({u"vtsc.psb.post.notifications"}, "vtsc.ext", "1");
    struct Case {
        const char16_t* data;
        const char16_t* outward;
    };
    const Case cases[] = {
        {u"<n id=\"4\">hello</n>", u"{\"n\":{\"#text\":\"hello\",\"@id\":\"4\"}}"},
        {u"plain text, not XML", u"plain text, not XML"},
    };
    for (const Case& c : cases) {
        clearRecords();
        HostCommand command;
        command.sourceID = u"PSBEngine";
        command.targetID = u"vtsc.target";
        command.message = u"vtsc.psb.post.notifications";
        command.xmlData = c.data;
        EXPECT_EQ(send(command), u"Success");
        const auto applets = sentToHost();
        ASSERT_EQ(applets.size(), 1u);
        EXPECT_EQ(applets[0].xmlData, c.data) << "host applets get the data as it came";
        const auto outward = sentToKestrel();
        ASSERT_EQ(outward.size(), 2u);
        EXPECT_EQ(outward[0].payload, std::u16string(c.outward));
        EXPECT_EQ(outward[1].payload, std::u16string(c.outward));
    }
}

TEST_F(CoreMessagesTest, TheLatestStartedUpNoticeGivesTheTargetsVersion) {
    HostCommand command;
    command.targetID = u"";
    command.targetVersion = u"5";
    command.message = u"m";
    send(command);
    ASSERT_EQ(sentToKestrel().size(), 1u);
    EXPECT_EQ(sentToKestrel()[0].peerAppVersion, "") << "two empty ids are equal";

    command.targetID = u"S";
    command.targetVersion = u"6.0";
    for (const char* announced : {"7.1", "7.2"}) {
        deliver(u"kestrel.SuiteMessage.any.tarn.app.StartedUp", nullptr, "S", announced);
        clearRecords();
        send(command);
        const auto sent = sentToKestrel();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].peerAppID, "S");
        EXPECT_EQ(sent[0].peerAppVersion, announced);
    }
    command.targetID = u"T";
    clearRecords();
    send(command);
    EXPECT_EQ(sentToKestrel()[0].peerAppVersion, "6.0") << "other targets keep their version";
}

TEST(CoreMessagesWithoutMessagingLibrary, DeliversToAppletsAndAnswersUndefined) {
    TestHostOptions options;
    options.kestrel = KestrelVariant::None;
    TestHost host(options);
    ASSERT_TRUE(host.ready()) << host.setupError();
    EXPECT_EQ(host.initialize(startupXml()), 1);
    EXPECT_EQ(host.services().logCount(u"Could not load library libKestrelWrapper.so !"), 1u)
        << host.services().describeLog();

    HostCommand registration;
    registration.sourceID = u"A";
    registration.message = kRegister;
    registration.xmlData = msgTypesDocument({u"t"});
    EXPECT_EQ(host.processMessage(registration).text, u"Success");

    HostCommand command;
    command.message = u"t";
    EXPECT_EQ(host.processMessage(command).text, u"Undefined");
    EXPECT_EQ(host.services().sentCommands().size(), 1u);
}

}  // namespace
}  // namespace trellis::test
