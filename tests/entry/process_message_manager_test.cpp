// The host-facing message manager against a recording host send function:
// identity from the start-up document, filling of source fields, the answer
// protocol (copy, then release once), the relation cache and the empty
// method tables.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "entry/applet_core_interface.h"
#include "tests/support/recording_log.h"
#include "util/log_channel.h"

namespace {

using trellis::CommandRecord;
using trellis::test::RecordingLog;
using veltrix::Trellis::AppletCoreInterface;

// The host side: records every command it is sent and answers from a table.
struct FakeHost {
    // The state is static because the host's send function is a plain function pointer without a
    // context argument. It therefore outlives a single test, and reset() has to run before the
    // next one.
    static std::vector<CommandRecord> sent;
    // send() returns a pointer into this string, so a test may assign a new answer only between
    // calls, not while one is being read.
    static std::u16string relationAnswer;
    static const char16_t* commandAnswer;  // null: the host answers null
    static bool setsRelease;
    // The addresses handed back, in order. They are compared as pointers and not read through, so
    // a test can tell that the very answer it gave came back.
    static std::vector<const char16_t*> released;

    // The starting point for a test is a host that answers and stores a release function. A field
    // added to this struct needs its default here too, or its value leaks into the next test.
    static void reset() {
        sent.clear();
        relationAnswer.clear();
        commandAnswer = u"host answer";
        setsRelease = true;
        released.clear();
    }

    static void release(const char16_t* answer) { released.push_back(answer); }

    // The call is recorded before an answer is chosen, so a test can count calls whatever the host
    // replies. The release function is stored ahead of the branch on the message, so a relation
    // answer comes with one as well.
    static const char16_t* send(CommandArgs* args, HostReleaseFn* releaseSlot) {
        EXPECT_NE(releaseSlot, nullptr);
        // With setsRelease false nothing is written here, so a pointer left from an earlier call
        // would be taken for this answer's release function.
        EXPECT_EQ(*releaseSlot, nullptr) << "the slot is cleared before every call";
        sent.push_back(CommandRecord::fromArgs(*args));
        if (setsRelease) *releaseSlot = &FakeHost::release;
        if (sent.back().message == u"GetAppletRelation") return relationAnswer.c_str();
        return commandAnswer;
    }
};

std::vector<CommandRecord> FakeHost::sent;
std::u16string FakeHost::relationAnswer;
const char16_t* FakeHost::commandAnswer = nullptr;
bool FakeHost::setsRelease = true;
std::vector<const char16_t*> FakeHost::released;

// Each text element has a different value, so a field filled from the wrong element shows up.
// Tests that expect filled source fields rely on these values.
constexpr const char16_t* kStartup =
    u"<CommandLineArguments ApplicationID=\"vtsc.app\" IsServiceInstance=\"1\">"
    u"<appletID>VTSC.Trellis</appletID><appletVersion>2.5</appletVersion>"
    u"<appletInstanceID>7</appletInstanceID><appletDIR>/opt/trellis</appletDIR>"
    u"<isHighDPI>1</isHighDPI></CommandLineArguments>";

// The manager is new for each test and not yet initialized. A test calls initWithHost itself,
// which lets it choose the document and the structure, or leave the call out.
class ProcessMessageManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        FakeHost::reset();
        RecordingLog::clear();
        structure.sendToHost = &FakeHost::send;
        structure.logCallback = &RecordingLog::function;
        // Set directly, not through initWithHost, so that a test which never initializes the
        // manager can still see what it logs.
        trellis::hostLog.set(&RecordingLog::function);
    }
    // Both channels are global. initWithHost sets utilityLog, so it is cleared here along with
    // hostLog, and the next test does not start with this one's function.
    void TearDown() override {
        trellis::hostLog.set(nullptr);
        trellis::utilityLog.set(nullptr);
    }

    // Value-initialized, so the entries SetUp does not fill are null.
    InitializationStructure structure{};
    AppletCoreInterface manager;
};

TEST_F(ProcessMessageManagerTest, ReadsItsIdentityFromTheStartupDocument) {
    EXPECT_TRUE(manager.initWithHost(kStartup, &structure));
    EXPECT_EQ(manager.getAppletID(), u"VTSC.Trellis");
    EXPECT_EQ(manager.getAppletVersion(), u"2.5");
    EXPECT_EQ(manager.getAppletInstanceID(), u"7");
    EXPECT_EQ(manager.getAppletDIR(), u"/opt/trellis");
    EXPECT_TRUE(manager.getIsHighDPI());
    EXPECT_EQ(manager.getHostServices()->sendToHost, &FakeHost::send);
    // Nothing in the fixture sets this channel, so finding the function here shows that
    // initWithHost passed on the structure's logCallback.
    EXPECT_EQ(trellis::utilityLog.function(), &RecordingLog::function);
}

TEST_F(ProcessMessageManagerTest, HighDPIOnlyForExactlyOne) {
    // The value is compared as text: "01" and " 1" would count as one if it were parsed as a
    // number or trimmed, and both must give false.
    for (const char16_t* value : {u"true", u"01", u" 1", u"", u"2"}) {
        // A new manager for each value keeps an earlier result from hiding a wrong one.
        AppletCoreInterface other;
        const std::u16string document = std::u16string(u"<CommandLineArguments><isHighDPI>") +
                                        value + u"</isHighDPI></CommandLineArguments>";
        other.initWithHost(document.c_str(), &structure);
        EXPECT_FALSE(other.getIsHighDPI()) << trellis::test::printable(value);
    }
}

TEST_F(ProcessMessageManagerTest, ADocumentThatDoesNotLoadKeepsTheFieldsAsTheyWere) {
    manager.initWithHost(kStartup, &structure);
    // The elements are left open, so the document does not parse. The applet id read before stays,
    // but the flag does not: the first document set it to 1 and it is false after this call.
    manager.initWithHost(u"<CommandLineArguments><appletID>", &structure);
    EXPECT_EQ(manager.getAppletID(), u"VTSC.Trellis");
    EXPECT_FALSE(manager.getIsHighDPI());
}

TEST_F(ProcessMessageManagerTest, NullStructureLeavesTheHostServicesNull) {
    // A missing structure is not a failure: the identity is still read, and getHostServices still
    // gives an object, with null entries.
    EXPECT_TRUE(manager.initWithHost(kStartup, nullptr));
    const auto* services = manager.getHostServices();
    EXPECT_EQ(services->sendToHost, nullptr);
    EXPECT_EQ(services->logCallback, nullptr);
    EXPECT_EQ(services->hostEntry3, nullptr);
    EXPECT_EQ(services->hostEntry4, nullptr);
    CommandRecord record;
    record.message = u"m";
    EXPECT_EQ(manager.sendCommand(record), u"") << "no send function: the empty answer";
}

TEST_F(ProcessMessageManagerTest, FillsEachEmptySourceFieldOnItsOwn) {
    manager.initWithHost(kStartup, &structure);
    // The first three texts are what the caller sets, the last three what the host must receive.
    // In the third row only the version is given, so "9" stays while id and instance come from the
    // start-up document as VTSC.Trellis and 7.
    struct Case {
        std::u16string id, version, instance;
        std::u16string sentID, sentVersion, sentInstance;
    };
    const Case cases[] = {
        {u"", u"", u"", u"VTSC.Trellis", u"2.5", u"7"},
        {u"other", u"", u"", u"other", u"2.5", u"7"},
        {u"", u"9", u"", u"VTSC.Trellis", u"9", u"7"},
        {u"a", u"b", u"c", u"a", u"b", u"c"},
    };
    for (const Case& c : cases) {
        // Cleared for each row, so that sent[0] below belongs to this row and the size check means
        // one send per command.
        FakeHost::sent.clear();
        CommandRecord record;
        record.sourceID = c.id;
        record.sourceVersion = c.version;
        record.sourceInstanceID = c.instance;
        manager.sendCommand(record);
        ASSERT_EQ(FakeHost::sent.size(), 1u);
        EXPECT_EQ(FakeHost::sent[0].sourceID, c.sentID);
        EXPECT_EQ(FakeHost::sent[0].sourceVersion, c.sentVersion);
        EXPECT_EQ(FakeHost::sent[0].sourceInstanceID, c.sentInstance);
        EXPECT_EQ(record.sourceID, c.sentID) << "the caller's record keeps the filled fields";
    }
}

TEST_F(ProcessMessageManagerTest, CopiesTheAnswerThenReleasesItOnce) {
    manager.initWithHost(kStartup, &structure);
    CommandRecord record;
    EXPECT_EQ(manager.sendCommand(record), u"host answer");
    ASSERT_EQ(FakeHost::released.size(), 1u);
    // The same address the host returned, not an equal text elsewhere: only the host's own pointer
    // is of use to its release function.
    EXPECT_EQ(FakeHost::released[0], FakeHost::commandAnswer);

    // From here on the slot stays null. The count remains at the 1 from the first call, while the
    // answer is still copied.
    FakeHost::setsRelease = false;
    EXPECT_EQ(manager.sendCommand(record), u"host answer");
    EXPECT_EQ(FakeHost::released.size(), 1u) << "no release function stored, none called";

    // A null answer becomes an empty string. setsRelease is still false, so this case runs without
    // a release function.
    FakeHost::commandAnswer = nullptr;
    EXPECT_EQ(manager.sendCommand(record), u"");
}

// The send helper waits for its answer and the two post helpers are asynchronous. The applet
// helper alone takes a target id and version from its caller.
TEST_F(ProcessMessageManagerTest, HelpersAddressTheirTargets) {
    manager.initWithHost(kStartup, &structure);
    manager.sendToCore(u"m1", u"d1");
    manager.postToContainer(u"m2", u"d2");
    manager.postToApplet(u"id", u"ver", u"m3", u"d3");
    ASSERT_EQ(FakeHost::sent.size(), 3u);
    EXPECT_EQ(FakeHost::sent[0].targetType, u"Core");
    EXPECT_FALSE(FakeHost::sent[0].isAsync);
    EXPECT_EQ(FakeHost::sent[1].targetType, u"Container");
    EXPECT_TRUE(FakeHost::sent[1].isAsync);
    EXPECT_EQ(FakeHost::sent[2].targetType, u"Applet");
    EXPECT_EQ(FakeHost::sent[2].targetID, u"id");
    EXPECT_EQ(FakeHost::sent[2].targetVersion, u"ver");
    EXPECT_EQ(FakeHost::sent[2].xmlData, u"d3");
}

TEST_F(ProcessMessageManagerTest, AsksForTheRelationUntilTheHostNamesOne) {
    manager.initWithHost(kStartup, &structure);
    FakeHost::relationAnswer =
        u"<relation><relative_name></relative_name><relative_version>1</relative_version></relation>";
    // This makes two host calls: the relation request, then the message itself. The answer has a
    // version but an empty name, so it is not kept and the next send asks again.
    manager.sendToRelative(u"first", u"", true);
    FakeHost::relationAnswer =
        u"<relation><relative_name>VTSC.Peer</relative_name><relative_version>3.1</relative_version></relation>";
    manager.sendToRelative(u"second", u"", false);
    // The previous send got a name and kept it, so this one goes out without a request. That makes
    // five commands in all: two for "first", two for "second" and one for "third".
    manager.sendToRelative(u"third", u"", false);

    std::vector<std::u16string> messages;
    for (const CommandRecord& sent : FakeHost::sent) messages.push_back(sent.message);
    const std::vector<std::u16string> expected = {u"GetAppletRelation", u"first",
                                                  u"GetAppletRelation", u"second", u"third"};
    EXPECT_EQ(messages, expected);
    EXPECT_EQ(FakeHost::sent[0].targetType, u"Core");
    EXPECT_EQ(FakeHost::sent[1].targetID, u"") << "an empty relative_name is no answer";
    EXPECT_TRUE(FakeHost::sent[1].isAsync);
    EXPECT_EQ(FakeHost::sent[4].targetType, u"Applet");
    EXPECT_EQ(FakeHost::sent[4].targetID, u"VTSC.Peer");
    EXPECT_EQ(FakeHost::sent[4].targetVersion, u"3.1");
}

TEST_F(ProcessMessageManagerTest, ARelationAnswerThatIsNotXmlSendsWithEmptyTarget) {
    manager.initWithHost(kStartup, &structure);
    FakeHost::relationAnswer = u"not xml";
    CommandRecord record;
    // A target type the caller has set is kept. The target id is not: the relation's result
    // replaces it, even when that result is empty.
    record.targetType = u"Container";
    record.targetID = u"kept?";
    manager.sendCommandToRelative(record);
    // The request and then the command: an unreadable answer does not stop the send.
    ASSERT_EQ(FakeHost::sent.size(), 2u);
    EXPECT_EQ(FakeHost::sent[1].targetType, u"Container");
    EXPECT_EQ(FakeHost::sent[1].targetID, u"");
    EXPECT_EQ(FakeHost::sent[1].targetVersion, u"");
}

TEST_F(ProcessMessageManagerTest, InvokeMethodFindsNothingAndLogsOnce) {
    veltrix::Trellis::MethodResult result;
    EXPECT_FALSE(manager.invokeMethod(u"anything", nullptr, &result, nullptr));
    const auto records = RecordingLog::records();
    // Counted before the two calls below, so the single record is the one from invokeMethod.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, 20);
    EXPECT_EQ(records[0].source, u"Trellis");
    EXPECT_EQ(records[0].category, u"ProcessMessageManager");
    EXPECT_EQ(records[0].text, u"MethodNotFound");
    EXPECT_FALSE(manager.clearOwnedObjects());
    EXPECT_EQ(manager.reservedHook(), 0);
}

}  // namespace
