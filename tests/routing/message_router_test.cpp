// MessageRouter in this process, beside the end-to-end cases: the handlers
// with the collaborators given at construction (a real AppletCoreInterface in
// front of a recording host, a KestrelWrapperInterface whose sendMessage
// records), and with one of them missing: the results and the "Could not get
// ... instance!" records.
#include "routing/message_router.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "entry/applet_core_interface.h"
#include "ipc/kestrel_wrapper_interface.h"
#include "tests/support/recording_log.h"
#include "util/log_channel.h"

namespace trellis {
namespace {

using test::LogRecord;
using test::printable;
using test::RecordingLog;

// The host and the messaging library as the router reaches them.
std::vector<CommandRecord> sentToHost;

// Copies the arguments into a record that stays valid after the call. The returned text is a
// literal, so there is nothing to free and the release function is left unset.
const char16_t* recordHostCommand(CommandArgs* args, HostReleaseFn*) {
    sentToHost.push_back(CommandRecord::fromArgs(*args));
    return u"";
}

// Holds copies of the texts, because a KestrelMessage has only pointers. A null payload is kept as
// nullopt so that it stays distinct from an empty one.
struct SentMessage {
    std::u16string name;
    std::optional<std::u16string> payload;
    std::string peerAppID;
    std::string peerAppVersion;
};
std::vector<SentMessage> sentToKestrel;

std::string textOrNull(const char* text) { return text != nullptr ? text : "(null)"; }

// Plays the messaging library: it keeps what would have been sent and reports 0, which the
// handlers then return as their own result.
int32_t recordKestrelSend(KestrelMessage* message) {
    std::optional<std::u16string> payload;
    if (message->payload != nullptr) payload = message->payload;
    sentToKestrel.push_back({message->messageName, payload, textOrNull(message->peerAppID),
                             textOrNull(message->peerAppVersion)});
    return 0;
}

// The message stores the pointers it is given, so the texts must outlive it. The literals used
// here do.
KestrelMessage delivered(const char16_t* name, const char16_t* payload,
                         const char* sender = "vtsc.peer", const char* version = "2.0") {
    return KestrelMessage{name, payload, sender, version, 0};
}

// The source fields matter as much as the message: when the command is a registration, they become
// the entry VTSC.Applet/1.0/i1 in the internal table.
CommandRecord command(const std::u16string& message, const std::u16string& xmlData,
                      const std::u16string& targetID = u"") {
    CommandRecord record;
    record.targetType = u"Applet";
    record.targetID = targetID;
    record.sourceID = u"VTSC.Applet";
    record.sourceVersion = u"1.0";
    record.sourceInstanceID = u"i1";
    record.message = message;
    record.xmlData = xmlData;
    return record;
}

// The texts logged so far, the tables' dumps left out.
std::vector<std::string> loggedTexts() {
    std::vector<std::string> texts;
    for (const LogRecord& record : RecordingLog::records()) {
        // The route tables write their dumps at Trace level after each change, which would bury
        // the handlers' own records.
        if (record.level != LogLevel::Trace) texts.push_back(printable(record.text));
    }
    return texts;
}

class MessageRouterTest : public ::testing::Test {
protected:
    // The recorders are globals shared by all tests of this process, so they are emptied first.
    // The log function is installed last, after the host has been initialised.
    void SetUp() override {
        sentToHost.clear();
        sentToKestrel.clear();
        RecordingLog::clear();
        // Value-initialised, so each member other than sendToHost is zero or null.
        InitializationStructure structure{};
        structure.sendToHost = &recordHostCommand;
        host.initWithHost(
            u"<CommandLineArguments><appletID>VTSC.Trellis</appletID>"
            u"</CommandLineArguments>",
            &structure);
        ipc.sendMessage = &recordKestrelSend;
        hostLog.set(&RecordingLog::function);
    }
    // Detaches the recorder, so that logging after this test does not reach it.
    void TearDown() override { hostLog.set(nullptr); }

    // The pointers lead to members of the fixture. A router made from them therefore sees later
    // changes to identity, and must not outlive the test.
    RouterCollaborators all() { return {&host, &ipc, &identity}; }

    veltrix::Trellis::AppletCoreInterface host;
    KestrelWrapperInterface ipc;
    AppletIdentity identity;
};

TEST_F(MessageRouterTest, AMissingCollaboratorGivesTheHandlersResultAndRecord) {
    const char* const kNoApplet = "handleMsgFromKestrel: Could not get TrellisApplet instance!";
    const char* const kNoHost = "handleMsgFromKestrel: Could not get AppletCoreInterface instance!";
    // Names the one pointer that is set to null for a case. Everything nulls all three, Nothing
    // leaves the set complete.
    enum Missing { Nothing, Applet, HostInterface, Binding, Everything };
    struct Case {
        const char* name;
        Missing missing;
        bool fromHost;         // handleMsgFromCore, else handleMsgFromKestrel
        const char16_t* type;  // the command's message or the delivered name
        int32_t result;
        std::vector<std::string> logged;
        std::size_t sentOutward;
        // Stands last with a default, so that a case names a payload only when its message needs
        // another document.
        const char16_t* payload = u"<msgTypes><msgType>t</msgType></msgTypes>";
    };
    // The first case shows the order of checks: with all collaborators gone, a null message still
    // gives just its own record. A missing binding gives 1 without any record. A missing host
    // interface stops a message arriving from outside, but a command from the host is logged and
    // still sent outward, with result 0.
    const Case cases[] = {
        {"a null message comes first",
         Everything,
         false,
         nullptr,
         1,
         {"handleMsgFromKestrel: Null kestrel message pointer!"},
         0},
        {"a message without the applet", Applet, false, u"a.one", 1, {kNoApplet}, 0},
        {"a message without the host interface", HostInterface, false, u"a.one", 1, {kNoHost}, 0},
        {"a message without the binding", Binding, false, u"a.one", 1, {}, 0},
        {"a feature request without the binding",
         Binding,
         false,
         u"vtsc.vlxproduct.featureCapabilityRequest",
         1,
         {},
         0,
         u"<request><feature>missingfontwf</feature><request-id>1</request-id></request>"},
        {"a registration request without the binding",
         Binding,
         false,
         u"VTSC.Pergola.RegisterMsg",
         1,
         {},
         0},
        {"a command without the applet", Applet, true, u"a.one", 1, {kNoApplet}, 0},
        {"a command without the host interface goes on outward",
         HostInterface,
         true,
         u"a.one",
         0,
         {kNoHost},
         1},
        {"a command without the binding", Binding, true, u"a.one", 1, {}, 0},
        {"a command with everything", Nothing, true, u"a.one", 0, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sentToKestrel.clear();
        RecordingLog::clear();
        // A fresh copy for each case, so a pointer nulled for one case is back for the next.
        RouterCollaborators collaborators = all();
        const bool none = c.missing == Everything;
        if (none || c.missing == Applet) collaborators.applet = nullptr;
        if (none || c.missing == HostInterface) collaborators.hostInterface = nullptr;
        if (none || c.missing == Binding) collaborators.ipc = nullptr;
        MessageRouter router(collaborators);

        // No case expects -1, so it cannot be mistaken for a handler's result.
        int32_t result = -1;
        if (c.fromHost) {
            CommandRecord record = command(c.type, u"<a/>", u"vtsc.peer");
            result = router.handleMsgFromCore(&record);
        } else if (c.type == nullptr) {
            result = router.handleMsgFromKestrel(nullptr);
        } else {
            const KestrelMessage message = delivered(c.type, c.payload);
            result = router.handleMsgFromKestrel(&message);
        }
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(loggedTexts(), c.logged);
        // This loop looks at all records, also the Trace ones that loggedTexts leaves out. A table
        // dump would fail the level check, so it proves as well that no case changed a table.
        for (const LogRecord& record : RecordingLog::records()) {
            EXPECT_EQ(record.level, LogLevel::Warn);
            EXPECT_EQ(record.category, u"MessageRouter");
        }
        EXPECT_EQ(sentToKestrel.size(), c.sentOutward);
    }
}

TEST_F(MessageRouterTest, RegistrationsOfBothSidesRouteAMessageToEveryReceiver) {
    // The router must be the service here, otherwise the external registration below would be
    // forwarded and not stored.
    identity.serviceInstance = true;
    MessageRouter router(all());
    CommandRecord registration =
        command(u"VTSC.Trellis.registerMsg",
                u"<msgTypes><msgType sendMessageViaMainThread=\"true\">a.one</msgType></msgTypes>");
    ASSERT_EQ(router.handleMsgFromCore(&registration), 0);
    // No sender is given, so the default vtsc.peer/2.0 becomes the external entry.
    const KestrelMessage external = delivered(u"kestrel.SuiteMessage.VTSC.Pergola.RegisterMsg",
                                              u"<msgTypes><msgType>a.one</msgType></msgTypes>");
    ASSERT_EQ(router.handleMsgFromKestrel(&external), 0);

    InternalRouteSet internal;
    // The lookup uses a.one without the suite prefix. The tables are keyed by the bare type,
    // although messages arrive and leave under the prefixed name.
    router.routeTables().getInternalTargets(u"a.one", internal);
    EXPECT_EQ(internal, (InternalRouteSet{{u"VTSC.Applet", u"1.0", u"i1", true}}));
    ExternalRouteSet outward;
    router.routeTables().getExternalTargets(u"a.one", outward);
    EXPECT_EQ(outward, (ExternalRouteSet{{u"vtsc.peer", u"2.0"}}));

    // Comes from a third application, so the source seen by the host cannot be confused with
    // either registered receiver.
    const KestrelMessage message =
        delivered(u"kestrel.SuiteMessage.a.one", u"<x/>", "vtsc.other", "3");
    EXPECT_EQ(router.handleMsgFromKestrel(&message), 0);
    ASSERT_EQ(sentToHost.size(), 1u);
    EXPECT_EQ(sentToHost[0].targetID, u"VTSC.Applet");
    EXPECT_EQ(sentToHost[0].targetInstanceID, u"i1");
    EXPECT_EQ(sentToHost[0].sourceID, u"vtsc.other");
    EXPECT_EQ(sentToHost[0].sourceInstanceID, u"") << "the manager fills only empty fields";
    EXPECT_TRUE(sentToHost[0].mainThread);
    EXPECT_TRUE(sentToHost[0].routedDelivery);
    // The message goes to the host and to the external application. Finding an applet does not end
    // the search for receivers.
    ASSERT_EQ(sentToKestrel.size(), 1u);
    // The outgoing name carries the prefix again, although the table key lacks it.
    EXPECT_EQ(sentToKestrel[0].name, u"kestrel.SuiteMessage.a.one");
    EXPECT_EQ(sentToKestrel[0].peerAppID, "vtsc.peer");
    EXPECT_EQ(sentToKestrel[0].peerAppVersion, "2.0");
}

TEST_F(MessageRouterTest, TheServiceRoleDecidesWhoKeepsRegistrationsAndTakesTheRest) {
    struct Case {
        const char* name;
        bool service;
        const char16_t* delivered;
        std::vector<std::u16string> sentNames;
        bool registered;
    };
    // The two forwarded cases show that the name is appended as delivered: one arrives without the
    // suite prefix and gets none, the other keeps its own after the plus sign.
    const Case cases[] = {
        {"a registration at the service", true, u"VTSC.Pergola.RegisterMsg", {}, true},
        {"a registration elsewhere goes to the service",
         false,
         u"VTSC.Pergola.RegisterMsg",
         {u"kestrel.SuiteMessage.ForwardMessageToService+VTSC.Pergola.RegisterMsg"},
         false},
        {"nobody's message elsewhere goes to the service",
         false,
         u"kestrel.SuiteMessage.a.none",
         {u"kestrel.SuiteMessage.ForwardMessageToService+kestrel.SuiteMessage.a.none"},
         false},
        {"nobody's message at the service is dropped",
         true,
         u"kestrel.SuiteMessage.a.none",
         {},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sentToKestrel.clear();
        // Set before the router is made and used. The router is new for each case, so no
        // registration carries over from the case before.
        identity.serviceInstance = c.service;
        MessageRouter router(all());
        // All cases share this payload. Only a registration kept here turns it into an entry for
        // t, which the last check looks for.
        const KestrelMessage message =
            delivered(c.delivered, u"<msgTypes><msgType>t</msgType></msgTypes>");
        EXPECT_EQ(router.handleMsgFromKestrel(&message), 0);

        std::vector<std::u16string> names;
        for (const SentMessage& sent : sentToKestrel) {
            names.push_back(sent.name);
            EXPECT_EQ(sent.peerAppID, "vtsc.peer") << "the sender is passed on unchanged";
        }
        EXPECT_EQ(names, c.sentNames);
        // Starts empty, and a lookup of an absent type leaves it so. Empty therefore means that
        // nothing was registered.
        ExternalRouteSet registered;
        router.routeTables().getExternalTargets(u"t", registered);
        EXPECT_EQ(!registered.empty(), c.registered);
    }
}

}  // namespace
}  // namespace trellis
