// A messaging library that misbehaves, end to end through the loaded library:
// every send failing, deliveries whose texts are all null, path lengths at
// the ends of their range. Trellis must keep answering, pass the library's
// results on where the text says so, and lose no route.
#include <gtest/gtest.h>

#include <climits>

#include "tests/support/recording_log.h"
#include "tests/support/trellis_session.h"

namespace trellis::test {
namespace {

constexpr int32_t kSendFailure = 5;

class MessagingFaultsTest : public TrellisSession {
protected:
    void SetUp() override {
        startService();
        ASSERT_EQ(registerApplet({u"a.one"}), u"Success");
        const std::u16string document = msgTypesDocument({u"a.one"});
        ASSERT_EQ(deliver(u"kestrel.SuiteMessage.VTSC.Pergola.RegisterMsg", document.c_str(),
                          "vtsc.registered", "2.0"),
                  0);
        clearRecords();
    }

    // Both routes of a.one work: a host command reaches the applet and the
    // external application, and a delivered message reaches the applet.
    void expectRoutesIntact() {
        clearRecords();
        EXPECT_EQ(send(u"a.one", u"<host/>"), u"Success");
        EXPECT_EQ(deliver(u"kestrel.SuiteMessage.a.one", u"<library/>"), 0);
        const auto commands = sentToHost();
        ASSERT_EQ(commands.size(), 2u);
        EXPECT_EQ(commands[0].targetID, u"VTSC.Applet");
        EXPECT_EQ(commands[0].xmlData, u"<host/>");
        EXPECT_EQ(commands[1].targetID, u"VTSC.Applet");
        EXPECT_EQ(commands[1].xmlData, u"<library/>");
        const auto messages = sentToKestrel();
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages[0].peerAppID, "vtsc.registered");
    }
};

TEST_F(MessagingFaultsTest, EverySendFailingKeepsTrellisAnsweringAndLosesNoRoute) {
    kestrel().setSendResult(kSendFailure);

    // The applet still gets the command; the failed final send answers Undefined.
    EXPECT_EQ(send(u"a.one", u"<x/>", u"vtsc.target"), u"Undefined");
    ASSERT_EQ(sentToHost().size(), 1u);
    EXPECT_EQ(sentToKestrel().size(), 2u) << "the registered application and the target";

    // From the library's side: delivered to the applet, so handled.
    EXPECT_EQ(deliver(u"kestrel.SuiteMessage.a.one", u"<y/>"), 0);
    // The feature answer's send result is the result.
    EXPECT_EQ(
        deliver(u"kestrel.SuiteMessage.vtsc.vlxproduct.featureCapabilityRequest",
                u"<request><feature>missingfontwf</feature><request-id>1</request-id></request>"),
        kSendFailure);
    // Queries do not send.
    kestrel().setIsAppInstalled(1);
    EXPECT_EQ(send(u"isAppInstalled", u"vtsc.target"), u"1");

    kestrel().setSendResult(0);
    expectRoutesIntact();
}

class NonServiceMessagingFaultsTest : public TrellisSession {
protected:
    void SetUp() override { start(); }
};

TEST_F(NonServiceMessagingFaultsTest, ForwardingToTheServiceThatFailsGivesTheLibrarysResult) {
    kestrel().setSendResult(kSendFailure);
    EXPECT_EQ(deliver(u"kestrel.SuiteMessage.nobody.here", u"<z/>"), kSendFailure);
    EXPECT_EQ(deliver(u"kestrel.SuiteMessage.VTSC.Pergola.RegisterMsg", u"<msgTypes/>"),
              kSendFailure);
    EXPECT_EQ(sentToKestrel().size(), 2u);
    kestrel().setSendResult(0);
    EXPECT_EQ(deliver(u"kestrel.SuiteMessage.nobody.here", u"<z/>"), 0);
}

TEST_F(MessagingFaultsTest, DeliveriesWithNullTextsAreAnsweredAndChangeNothing) {
    struct Case {
        const char16_t* name;
        const char16_t* payload;
        int32_t result;
    };
    const Case cases[] = {
        {nullptr, nullptr, 0},  // no type: nobody takes it, and the service drops it
        {u"kestrel.SuiteMessage.VTSC.Pergola.RegisterMsg", nullptr, 1},  // no document
        {u"kestrel.SuiteMessage.VTSC.Pergola.UnRegisterMsg", nullptr, 1},
        {u"kestrel.SuiteMessage.vtsc.core.AppletMessage", nullptr, 0},
        {u"kestrel.SuiteMessage.any.tarn.app.StartedUp", nullptr, 0},
        {u"kestrel.SuiteMessage.a.one", nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name != nullptr ? printable(c.name) : std::string("(null)"));
        EXPECT_EQ(kestrel().deliver(c.name, c.payload, nullptr, nullptr, 0), c.result);
    }
    expectRoutesIntact();
}

TEST_F(MessagingFaultsTest, PathLengthsAtTheEndsOfTheirRange) {
    struct Case {
        int32_t length;
        const char16_t* answer;
    };
    const Case cases[] = {
        {INT32_MIN, u""},
        {INT32_MAX, u"/opt/vtsc/peer"},  // capped; the library writes less
        {1, u"/"},
    };
    kestrel().setAppPath(KESTREL_DOUBLE_PATH_WRITE, u"/opt/vtsc/peer");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        kestrel().setAppPathLen(c.length);
        EXPECT_EQ(send(u"getAppPath", u"vtsc.peer"), c.answer);
        EXPECT_EQ(send(u"getAppPathLen", u"vtsc.peer"), c.answer);
    }
    kestrel().setProcessId(INT32_MIN);
    EXPECT_EQ(send(u"getProcessId", u"vtsc.peer"), u"-2147483648");
    expectRoutesIntact();
}

}  // namespace
}  // namespace trellis::test
