// Checks of the test doubles themselves: the messaging-library double records
// and answers as set, delivers on the caller's thread and on its own, and
// stops delivering at closeKestrel; the test host loads libTrellis.so as a
// host does and copies and releases answers exactly once; the host services
// record what they are given; the start-up document is written escaped.
#include "tests/support/test_host.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/support/kestrel_double/kestrel_double_control.h"
#include "tests/support/startup_document.h"
#include "trellis/kestrel_wrapper.h"

extern char** environ;

namespace trellis::test {
namespace {

uint64_t thisThread() { return static_cast<uint64_t>(gettid()); }

// The nine entry points of the double's copy, resolved as Trellis does.
struct EntryPoints {
#define TRELLIS_ENTRY_POINT_FIELD(name, Fn) Fn name = nullptr;
    KESTREL_ENTRY_POINTS(TRELLIS_ENTRY_POINT_FIELD)
#undef TRELLIS_ENTRY_POINT_FIELD

    explicit EntryPoints(const TestHost& host) {
#define TRELLIS_BIND_ENTRY_POINT(name, Fn) name = reinterpret_cast<Fn>(host.kestrelSymbol(#name));
        KESTREL_ENTRY_POINTS(TRELLIS_BIND_ENTRY_POINT)
#undef TRELLIS_BIND_ENTRY_POINT
    }
};

#define TRELLIS_ENTRY_POINT_NAME(name, Fn) #name,
constexpr const char* kEntryPointNames[] = {KESTREL_ENTRY_POINTS(TRELLIS_ENTRY_POINT_NAME)};
#undef TRELLIS_ENTRY_POINT_NAME

// What the test's message callback saw, and how it behaves.
struct Delivery {
    bool recordGiven = false;
    std::u16string messageName;
    std::u16string payload;
    bool payloadGiven = false;
    std::string peerAppID;
    std::string peerAppVersion;
    uint8_t skipServiceForward = 0;
    uint64_t threadId = 0;
};

struct CallbackState {
    std::mutex mutex;
    std::vector<Delivery> deliveries;  // guarded by mutex
    std::atomic<int32_t> result{0};
    // Set by a test once closeKestrel has returned; a callback after it is a fault.
    std::atomic<bool> closed{false};
    std::atomic<int> callsAfterClose{0};
    // When set, the callback closes the library itself.
    std::atomic<KestrelCloseFn> closeFromCallback{nullptr};
};

CallbackState& callbackState() {
    static CallbackState state;
    return state;
}

int32_t recordingCallback(KestrelMessage* message) {
    CallbackState& state = callbackState();
    if (state.closed) ++state.callsAfterClose;
    Delivery delivery;
    delivery.threadId = thisThread();
    delivery.recordGiven = message != nullptr;
    if (message != nullptr) {
        delivery.messageName = message->messageName != nullptr ? message->messageName : u"";
        delivery.payloadGiven = message->payload != nullptr;
        delivery.payload = message->payload != nullptr ? message->payload : u"";
        delivery.peerAppID = message->peerAppID != nullptr ? message->peerAppID : "";
        delivery.peerAppVersion = message->peerAppVersion != nullptr ? message->peerAppVersion : "";
        delivery.skipServiceForward = message->skipServiceForward;
    }
    {
        const std::lock_guard<std::mutex> lock(state.mutex);
        state.deliveries.push_back(std::move(delivery));
    }
    if (KestrelCloseFn close = state.closeFromCallback.exchange(nullptr)) close();
    return state.result;
}

std::vector<Delivery> deliveries() {
    CallbackState& state = callbackState();
    const std::lock_guard<std::mutex> lock(state.mutex);
    return state.deliveries;
}

void resetCallbackState() {
    CallbackState& state = callbackState();
    const std::lock_guard<std::mutex> lock(state.mutex);
    state.deliveries.clear();
    state.result = 0;
    state.closed = false;
    state.callsAfterClose = 0;
    state.closeFromCallback = nullptr;
}

class KestrelDoubleTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(host.ready()) << host.setupError();
        resetCallbackState();
    }
    void TearDown() override {
        if (host.kestrel().isResolved()) host.kestrel().reset();
    }

    // initializeKestrel with the host's log function and the test's callback.
    int32_t initializeDouble(const char* applicationID = "vtsc.test.app") {
        return entry.initializeKestrel(&HostServices::logCallback, applicationID,
                                       &recordingCallback);
    }

    TestHost host;
    EntryPoints entry{host};
    const KestrelControl& control = host.kestrel();
};

TEST_F(KestrelDoubleTest, InitializeRecordsItsArgumentsAndRegistersOnlyOnSuccess) {
    control.setInitializeResult(5);
    EXPECT_EQ(initializeDouble("vtsc.app.\xC3\xBC"), 5);
    EXPECT_EQ(control.hasCallback(), 0);
    EXPECT_EQ(control.deliver(u"m", nullptr, nullptr, nullptr, 0), KESTREL_DOUBLE_NOT_DELIVERED);

    control.setInitializeResult(0);
    EXPECT_EQ(entry.initializeKestrel(nullptr, nullptr, &recordingCallback), 0);
    EXPECT_EQ(control.hasCallback(), 1);

    entry.closeKestrel();
    EXPECT_EQ(control.hasCallback(), 0);

    const std::vector<KestrelCall> calls = control.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].kind, KESTREL_DOUBLE_INITIALIZE);
    EXPECT_EQ(calls[0].log, &HostServices::logCallback);
    EXPECT_EQ(calls[0].applicationID, "vtsc.app.\xC3\xBC");
    EXPECT_EQ(calls[0].callback, &recordingCallback);
    EXPECT_EQ(calls[0].threadId, thisThread());
    EXPECT_EQ(calls[1].log, nullptr);
    EXPECT_EQ(calls[1].applicationID, std::nullopt);
    EXPECT_EQ(calls[2].kind, KESTREL_DOUBLE_CLOSE);
}

TEST_F(KestrelDoubleTest, SendMessageKeepsItsOwnCopyAndAnswersPerPeer) {
    control.setSendResult(3);
    control.setSendResultForPeer("vtsc.peer.b", 9);
    std::u16string name = u"kestrel.SuiteMessage.T";
    std::u16string payload = u"<p>\u00FC</p>";
    std::string peer = "vtsc.peer.b";
    std::string version = "2.0";
    KestrelMessage message{name.c_str(), payload.c_str(), peer.c_str(), version.c_str(), 1};
    EXPECT_EQ(entry.sendMessage(&message), 9);
    // The sender's texts live only for the call.
    std::fill(name.begin(), name.end(), u'x');
    std::fill(payload.begin(), payload.end(), u'x');
    std::fill(peer.begin(), peer.end(), 'x');

    KestrelMessage bare{u"bare", nullptr, nullptr, nullptr, 0};
    EXPECT_EQ(entry.sendMessage(&bare), 3);
    EXPECT_EQ(entry.sendMessage(nullptr), 3);

    const std::vector<KestrelCall> sent = control.callsOf(KESTREL_DOUBLE_SEND_MESSAGE);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_TRUE(sent[0].messageGiven);
    EXPECT_EQ(sent[0].messageName, u"kestrel.SuiteMessage.T");
    EXPECT_EQ(sent[0].payload, u"<p>\u00FC</p>");
    EXPECT_EQ(sent[0].peerAppID, "vtsc.peer.b");
    EXPECT_EQ(sent[0].peerAppVersion, "2.0");
    EXPECT_EQ(sent[0].skipServiceForward, 1);
    EXPECT_EQ(sent[1].messageName, u"bare");
    EXPECT_EQ(sent[1].payload, std::nullopt);
    EXPECT_EQ(sent[1].peerAppID, std::nullopt);
    EXPECT_FALSE(sent[2].messageGiven);
    EXPECT_EQ(sent[2].messageName, std::nullopt);
}

TEST_F(KestrelDoubleTest, QueriesRecordTheirSpecifiersAndAnswerAsSet) {
    EXPECT_EQ(entry.isAppInstalled("a"), 0);
    EXPECT_EQ(entry.getProcessId("a"), 0);
    control.setIsAppInstalled(1);
    control.setIsAppRunning(2);
    control.setLaunchApp(1);
    control.setAppPathLen(12);
    control.setProcessId(-1);
    control.clearCalls();

    EXPECT_EQ(entry.isAppInstalled("inst"), 1);
    EXPECT_EQ(entry.isAppRunning("run"), 2);
    uint8_t focus = 1;
    EXPECT_EQ(entry.launchApp("launch", &focus, "--x \xC3\xA9"), 1);
    EXPECT_EQ(entry.launchApp("", nullptr, nullptr), 1);
    EXPECT_EQ(entry.getAppPathLen("len"), 12);
    EXPECT_EQ(entry.getProcessId(nullptr), -1);

    const std::vector<KestrelCall> calls = control.calls();
    ASSERT_EQ(calls.size(), 6u);
    const struct {
        int32_t kind;
        std::optional<std::string> specifier;
    } expected[] = {{KESTREL_DOUBLE_IS_APP_INSTALLED, "inst"},
                    {KESTREL_DOUBLE_IS_APP_RUNNING, "run"},
                    {KESTREL_DOUBLE_LAUNCH_APP, "launch"},
                    {KESTREL_DOUBLE_LAUNCH_APP, ""},
                    {KESTREL_DOUBLE_GET_APP_PATH_LEN, "len"},
                    {KESTREL_DOUBLE_GET_PROCESS_ID, std::nullopt}};
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(calls[i].kind, expected[i].kind);
        EXPECT_EQ(calls[i].specifier, expected[i].specifier);
    }
    EXPECT_TRUE(calls[2].focusGiven);
    EXPECT_EQ(calls[2].focus, 1);
    EXPECT_EQ(calls[2].commandLine, "--x \xC3\xA9");
    EXPECT_FALSE(calls[3].focusGiven);
    EXPECT_EQ(calls[3].commandLine, std::nullopt);
}

TEST_F(KestrelDoubleTest, GetAppPathWritesTheBufferAsConfigured) {
    const std::u16string path = u"/opt/\u00E9t";  // 7 units
    const struct {
        const char* name;
        int32_t mode;
        int32_t capacity;
        std::u16string expected;  // the whole buffer afterwards, 10 units
    } cases[] = {
        {"fits", KESTREL_DOUBLE_PATH_WRITE, 10, path + u'\0' + u"??"},
        {"exactly fits", KESTREL_DOUBLE_PATH_WRITE, 8, path + u'\0' + u"??"},
        {"cut to the capacity", KESTREL_DOUBLE_PATH_WRITE, 4, std::u16string(u"/op\0??????", 10)},
        {"left unwritten", KESTREL_DOUBLE_PATH_LEAVE_UNWRITTEN, 10, u"??????????"},
        {"unterminated", KESTREL_DOUBLE_PATH_FILL_UNTERMINATED, 9, path + u"##?"},
        {"no room", KESTREL_DOUBLE_PATH_WRITE, 0, u"??????????"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        control.clearCalls();
        control.setAppPath(c.mode, path.c_str());
        std::u16string buffer(10, u'?');
        int32_t capacity = c.capacity;
        entry.getAppPath("vtsc.app", buffer.data(), &capacity);
        EXPECT_EQ(buffer, c.expected);
        const std::vector<KestrelCall> calls = control.calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].specifier, "vtsc.app");
        EXPECT_TRUE(calls[0].bufferGiven);
        EXPECT_EQ(calls[0].capacity, c.capacity);
    }
    entry.getAppPath("vtsc.app", nullptr, nullptr);
    EXPECT_FALSE(control.calls().back().capacityGiven);
}

TEST_F(KestrelDoubleTest, DeliverCallsTheCallbackOnTheCallersThread) {
    ASSERT_EQ(initializeDouble(), 0);
    callbackState().result = 7;
    EXPECT_EQ(control.deliver(u"vtsc.core.AppletMessage", nullptr, "vtsc.peer", "1.2", 1), 7);
    EXPECT_EQ(control.deliverNull(), 7);

    const std::vector<Delivery> seen = deliveries();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[0].recordGiven);
    EXPECT_EQ(seen[0].messageName, u"vtsc.core.AppletMessage");
    EXPECT_FALSE(seen[0].payloadGiven);
    EXPECT_EQ(seen[0].peerAppID, "vtsc.peer");
    EXPECT_EQ(seen[0].peerAppVersion, "1.2");
    EXPECT_EQ(seen[0].skipServiceForward, 1);
    EXPECT_EQ(seen[0].threadId, thisThread());
    EXPECT_FALSE(seen[1].recordGiven);

    entry.closeKestrel();
    EXPECT_EQ(control.deliver(u"late", nullptr, nullptr, nullptr, 0), KESTREL_DOUBLE_NOT_DELIVERED);
    EXPECT_EQ(control.deliverAfterClose(u"late", nullptr, nullptr, nullptr, 0), 7);
    EXPECT_EQ(deliveries().back().messageName, u"late");
}

TEST_F(KestrelDoubleTest, DeliveryThreadDeliversTheListInOrderOnItsOwnThread) {
    ASSERT_EQ(initializeDouble(), 0);
    callbackState().result = 1;
    const KestrelMessage messages[] = {{u"first", u"<a/>", "p", "1", 0},
                                       {u"second", nullptr, nullptr, nullptr, 1}};
    ASSERT_EQ(control.startDelivery(messages, 2, 3), 0);
    control.waitForDeliveryEnd();

    KestrelDoubleDeliveryStats stats{};
    control.deliveryStats(&stats);
    EXPECT_EQ(stats.delivered, 6u);
    EXPECT_EQ(stats.nonZeroResults, 6u);
    EXPECT_EQ(stats.lastResult, 1);
    EXPECT_EQ(stats.running, 0);
    EXPECT_EQ(stats.finished, 1);
    EXPECT_NE(stats.threadId, thisThread());

    const std::vector<Delivery> seen = deliveries();
    ASSERT_EQ(seen.size(), 6u);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].messageName, i % 2 == 0 ? u"first" : u"second");
        EXPECT_EQ(seen[i].threadId, stats.threadId);
    }
    EXPECT_EQ(seen[0].payload, u"<a/>");
    EXPECT_EQ(seen[1].skipServiceForward, 1);

    EXPECT_EQ(control.startDelivery(messages, 0, 1), 1);
    EXPECT_EQ(control.startDelivery(nullptr, 2, 1), 1);
}

TEST_F(KestrelDoubleTest, CloseKestrelJoinsTheDeliveryThread) {
    ASSERT_EQ(initializeDouble(), 0);
    const KestrelMessage endless[] = {{u"tick", nullptr, nullptr, nullptr, 0}};
    ASSERT_EQ(control.startDelivery(endless, 1, 0), 0);
    ASSERT_GE(control.waitForDeliveries(20), 20u);

    entry.closeKestrel();
    callbackState().closed = true;
    KestrelDoubleDeliveryStats stats{};
    control.deliveryStats(&stats);
    EXPECT_EQ(stats.running, 0);
    EXPECT_EQ(stats.finished, 0);
    EXPECT_EQ(deliveries().size(), stats.delivered);
    EXPECT_EQ(callbackState().callsAfterClose, 0);
    EXPECT_EQ(control.startDelivery(endless, 1, 0), 1) << "no callback after closeKestrel";
}

TEST_F(KestrelDoubleTest, ACallbackMayCloseTheLibraryFromTheDeliveryThread) {
    ASSERT_EQ(initializeDouble(), 0);
    callbackState().closeFromCallback = entry.closeKestrel;
    const KestrelMessage endless[] = {{u"tick", nullptr, nullptr, nullptr, 0}};
    ASSERT_EQ(control.startDelivery(endless, 1, 0), 0);
    control.waitForDeliveryEnd();

    KestrelDoubleDeliveryStats stats{};
    control.deliveryStats(&stats);
    EXPECT_EQ(stats.delivered, 1u);
    EXPECT_EQ(control.hasCallback(), 0);
    const std::vector<KestrelCall> closes = control.callsOf(KESTREL_DOUBLE_CLOSE);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].threadId, stats.threadId);
}

TEST_F(KestrelDoubleTest, LogsThroughTheLogFunctionItWasGiven) {
    EXPECT_EQ(control.log(TRELLIS_LOG_WARN, u"before"), 1);
    ASSERT_EQ(initializeDouble(), 0);
    EXPECT_EQ(control.log(TRELLIS_LOG_WARN, u"hello \u00FC"), 0);

    const std::vector<HostLogLine> lines = host.services().logLines();
    ASSERT_EQ(lines.size(), 1u) << host.services().describeLog();
    EXPECT_EQ(lines[0].line(), u"40 KestrelWrapper/KestrelDouble: hello \u00FC");
}

TEST_F(KestrelDoubleTest, ResetForgetsCallsAnswersAndTheCallback) {
    ASSERT_EQ(initializeDouble(), 0);
    control.setProcessId(42);
    control.setSendResult(4);
    control.reset();
    EXPECT_EQ(control.callCount(), 0u);
    EXPECT_EQ(control.hasCallback(), 0);
    EXPECT_EQ(entry.getProcessId("a"), 0);
    EXPECT_EQ(control.deliverAfterClose(u"m", nullptr, nullptr, nullptr, 0),
              KESTREL_DOUBLE_NOT_DELIVERED);
    EXPECT_EQ(control.log(TRELLIS_LOG_INFO, u"x"), 1);
}

TEST(KestrelDoubleVariants, EachExportsItsEntryPointsAndTheControlApi) {
    const struct {
        KestrelVariant variant;
        const char* absent;
        bool routeSource;
    } cases[] = {{KestrelVariant::Full, nullptr, false},
                 {KestrelVariant::NoGetProcessId, "getProcessId", false},
                 {KestrelVariant::RouteSource, nullptr, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.absent != nullptr ? c.absent : c.routeSource ? "route source" : "full");
        TestHost host({c.variant});
        ASSERT_TRUE(host.ready()) << host.setupError();
        EXPECT_TRUE(host.kestrel().isResolved());
        for (const char* name : kEntryPointNames) {
            const bool expected = c.absent == nullptr || std::string(name) != c.absent;
            EXPECT_EQ(host.kestrelSymbol(name) != nullptr, expected) << name;
        }
        EXPECT_EQ(host.kestrelSymbol("setKestrelRouteSource") != nullptr, c.routeSource);
    }
}

TEST(TestHostLoading, LoadsACopyFromItsOwnFolderAndUnloadsItAfterwards) {
    const std::string prefixes[] = {"trellis-host-", "trellis-h\xC3\xB4te-\xE2\x82\xAC-"};
    for (const std::string& prefix : prefixes) {
        SCOPED_TRACE(prefix);
        std::string folder;
        std::string kestrel;
        {
            TestHost host({KestrelVariant::Full, prefix});
            ASSERT_TRUE(host.ready()) << host.setupError();
            folder = host.folder();
            kestrel = host.kestrelPath();
            const std::filesystem::path folderPath(folder);
            EXPECT_EQ(folderPath.filename().string().rfind(prefix, 0), 0u);
            EXPECT_EQ(std::filesystem::path(host.trellisPath()).parent_path(), folderPath);
            EXPECT_EQ(std::filesystem::path(kestrel).parent_path(), folderPath);
            EXPECT_TRUE(TestHost::isLoaded(host.trellisPath()));
            EXPECT_TRUE(TestHost::isLoaded(kestrel));
            Dl_info info{};
            ASSERT_NE(::dladdr(host.trellisSymbol("initialize"), &info), 0);
            EXPECT_EQ(std::string(info.dli_fname), host.trellisPath());
        }
        EXPECT_FALSE(std::filesystem::exists(folder));
        EXPECT_FALSE(TestHost::isLoaded(kestrel)) << "the double's copy outlived the host";
    }
}

TEST(TestHostLoading, OneAtATime) {
    TestHost first;
    ASSERT_TRUE(first.ready()) << first.setupError();
    TestHost second;
    EXPECT_FALSE(second.ready());
    EXPECT_NE(second.setupError().find("another TestHost"), std::string::npos);
    EXPECT_EQ(second.initialize(startupXml()), -1);
    EXPECT_EQ(second.finalize(), -1);
}

TEST(TestHostLoading, WithoutAMessagingLibraryThereIsNoControl) {
    TestHost host({KestrelVariant::None});
    ASSERT_TRUE(host.ready()) << host.setupError();
    EXPECT_FALSE(host.kestrel().isResolved());
    EXPECT_FALSE(std::filesystem::exists(host.kestrelPath()));
    EXPECT_EQ(host.kestrelSymbol("initializeKestrel"), nullptr);
}

// Calls the host's send function the way Trellis does and copies the answer.
struct SendResult {
    std::optional<std::u16string> text;
    const char16_t* pointer = nullptr;
    HostReleaseFn release = nullptr;
};

SendResult sendAsTrellis(const HostCommand& command, bool release = true) {
    ArgsBlock block(command);
    SendResult result;
    result.pointer = HostServices::sendToHost(&block.block(), &result.release);
    if (result.pointer != nullptr) result.text = result.pointer;
    if (release && result.release != nullptr) result.release(result.pointer);
    return result;
}

HostCommand commandNamed(const std::u16string& message) {
    HostCommand command;
    command.targetType = u"Core";
    command.message = message;
    return command;
}

TEST(HostServicesTest, AnswersFromItsTableAndCountsReleases) {
    HostServices services;
    ASSERT_TRUE(services.isActive());
    services.setReply(u"GetAppletRelation", {u"<relation/>", true});
    services.setReply(u"Kept", {u"kept", false});
    services.setReply(u"NullReleased", {std::nullopt, true});

    const SendResult relation = sendAsTrellis(commandNamed(u"GetAppletRelation"), false);
    EXPECT_EQ(relation.text, u"<relation/>");
    ASSERT_EQ(relation.release, &HostServices::releaseAnswer);
    EXPECT_EQ(services.unreleasedAnswers(), 1u);
    relation.release(relation.pointer);
    EXPECT_EQ(std::u16string(relation.pointer), u"~~~~~~~~~~~") << "released answers are spoilt";
    EXPECT_EQ(services.unreleasedAnswers(), 0u);
    relation.release(relation.pointer);
    EXPECT_EQ(services.releaseCalls(), 2u);
    EXPECT_EQ(services.strayReleases(), 1u) << "a second release is a stray";

    const SendResult kept = sendAsTrellis(commandNamed(u"Kept"));
    EXPECT_EQ(kept.text, u"kept");
    EXPECT_EQ(kept.release, nullptr);
    const SendResult nullReleased = sendAsTrellis(commandNamed(u"NullReleased"));
    EXPECT_EQ(nullReleased.pointer, nullptr);
    EXPECT_NE(nullReleased.release, nullptr);
    const SendResult other = sendAsTrellis(commandNamed(u"getapplETRelation"));
    EXPECT_EQ(other.pointer, nullptr);
    EXPECT_EQ(other.release, nullptr);
    services.setDefaultReply({u"", true});
    EXPECT_EQ(sendAsTrellis(commandNamed(u"Other")).text, u"");

    EXPECT_EQ(services.releaseCalls(), 4u);
    EXPECT_EQ(services.strayReleases(), 1u);
    EXPECT_EQ(services.unreleasedAnswers(), 0u);
    ASSERT_EQ(services.sent().size(), 5u);
    EXPECT_EQ(services.sent()[0].command.message, u"GetAppletRelation");
}

TEST(HostServicesTest, RecordsEachCommandAsItsBlockVersionCarriesIt) {
    HostServices services;
    HostCommand full;
    full.targetType = u"Applet";
    full.targetID = u"tid";
    full.targetVersion = u"tv";
    full.targetInstanceID = u"ti";
    full.sourceID = u"sid";
    full.sourceVersion = u"sv";
    full.sourceInstanceID = u"si";
    full.requestID = u"rid";
    full.message = u"msg";
    full.xmlData = u"<x/>";
    full.isAsync = true;
    full.enableLog = false;
    full.mainThread = true;
    full.routedDelivery = true;
    full.externalOrigin = true;
    full.reservedFlag = true;
    for (const int version : {1, 2, 3}) {
        SCOPED_TRACE(version);
        services.clearSent();
        HostCommand command = full;
        command.version = version;
        sendAsTrellis(command);
        HostCommand expected = command;
        if (version < 2) {
            expected.requestID.clear();
            expected.routedDelivery = false;
        }
        if (version < 3) {
            expected.externalOrigin = false;
            expected.reservedFlag = false;
        }
        const std::vector<SentCommand> sent = services.sent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].command, expected);
        EXPECT_EQ(sent[0].nullTexts, 0u);
        EXPECT_TRUE(sent[0].releaseSlotCleared);
        EXPECT_EQ(sent[0].threadId, thisThread());
    }

    services.clearSent();
    ArgsBlock block(full);
    block.block().requestID = nullptr;
    HostReleaseFn leftOver = &HostServices::releaseAnswer;
    HostServices::sendToHost(&block.block(), &leftOver);
    HostServices::sendToHost(nullptr, nullptr);
    const std::vector<SentCommand> sent = services.sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].nullTexts, kNullRequestID);
    EXPECT_FALSE(sent[0].releaseSlotCleared) << "a slot Trellis did not clear";
    EXPECT_FALSE(sent[1].argsGiven);
    EXPECT_FALSE(sent[1].releaseSlotGiven);
}

TEST(HostServicesTest, RecordsSendsAndLogsFromManyThreads) {
    HostServices services;
    services.setDefaultReply({u"ok", true});
    constexpr int kThreads = 4;
    constexpr int kRounds = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kRounds; ++i) {
                EXPECT_EQ(sendAsTrellis(commandNamed(u"m")).text, u"ok");
                HostServices::logCallback(TRELLIS_LOG_INFO, u"S", u"C", u"", u"", u"%d/%d", t, i);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(services.sent().size(), std::size_t{kThreads * kRounds});
    EXPECT_EQ(services.logLines().size(), std::size_t{kThreads * kRounds});
    EXPECT_EQ(services.releaseCalls(), uint64_t{kThreads * kRounds});
    EXPECT_EQ(services.strayReleases(), 0u);
    EXPECT_EQ(services.logCount(u"3/199"), 1u);
}

TEST(HostServicesTest, FormatsLogLinesAndIgnoresCallsWhenInactive) {
    {
        HostServices services;
        HostServices::logCallback(TRELLIS_LOG_WARN, u"Src", u"Cat", u"e1", nullptr, u"%s=%d %hs %s",
                                  u"a", -5, "\xC3\xA9", nullptr);
        const std::vector<HostLogLine> lines = services.logLines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].line(), u"40 Src/Cat: a=-5 \u00E9 (null)");
        EXPECT_EQ(lines[0].record.extra1, u"e1");
        EXPECT_EQ(lines[0].record.extra2, u"");
    }
    // No services: the callbacks still answer, and record nowhere.
    HostReleaseFn slot = nullptr;
    EXPECT_EQ(HostServices::sendToHost(nullptr, &slot), nullptr);
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(HostServices::logCallback(TRELLIS_LOG_INFO, u"S", u"C", u"", u"", u"x"), 0);
}

TEST(StartupDocumentTest, WritesTheGivenValuesEscapedAndLeavesOutMissingOnes) {
    EXPECT_EQ(startupXml(),
              u"<CommandLineArguments ApplicationID=\"vtsc.test.host\" IsServiceInstance=\"0\">"
              u"<appletID>VTSC.Trellis</appletID><appletVersion>1.0.0.0</appletVersion>"
              u"<appletInstanceID>1</appletInstanceID><appletDIR></appletDIR>"
              u"<isHighDPI>0</isHighDPI></CommandLineArguments>");
    StartupDocument document;
    document.applicationID = u"a&b<\"c\">";
    document.isServiceInstance = std::nullopt;
    document.appletID = std::nullopt;
    document.appletVersion = std::nullopt;
    document.appletInstanceID = std::nullopt;
    document.appletDIR = u"/opt/'x'";
    document.isHighDPI = std::nullopt;
    EXPECT_EQ(startupXml(document),
              u"<CommandLineArguments ApplicationID=\"a&amp;b&lt;&quot;c&quot;&gt;\">"
              u"<appletDIR>/opt/&apos;x&apos;</appletDIR></CommandLineArguments>");
}

}  // namespace
}  // namespace trellis::test
