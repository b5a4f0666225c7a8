// Binding the messaging library, end to end: where Trellis loads it from,
// what initializeKestrel receives, the failures of a missing entry point or a
// failed start, closing at finalize, and the optional route source: given
// before the start, taken back before the close, and without it nothing
// changes.
#include <gtest/gtest.h>

#include "tests/support/trellis_session.h"

namespace trellis::test {
namespace {

// The kinds of the calls the double recorded, in order.
std::vector<int32_t> callKinds(const TestHost& host) {
    std::vector<int32_t> kinds;
    for (const KestrelCall& call : host.kestrel().calls()) kinds.push_back(call.kind);
    return kinds;
}

// Every log record of a start and a finalize, as the host saw them.
std::vector<std::u16string> startAndFinalizeLog(KestrelVariant variant, int32_t initializeResult,
                                                int32_t* initialized) {
    TestHost host({variant});
    if (!host.ready()) return {u"(not ready)"};
    host.kestrel().setInitializeResult(initializeResult);
    *initialized = host.initialize(startupXml());
    host.finalize();
    std::vector<std::u16string> lines;
    for (const HostLogLine& line : host.services().logLines()) lines.push_back(line.line());
    return lines;
}

TEST(KestrelWrapperInterfaceTest, StartsTheLibraryWithTheLogFunctionIdAndCallback) {
    TestHost host;
    ASSERT_TRUE(host.ready()) << host.setupError();
    StartupDocument document;
    document.applicationID = u"vtsc.app.\u00e9t\u00e9";
    ASSERT_EQ(host.initialize(startupXml(document)), 0) << host.services().describeLog();
    const auto calls = host.kestrel().callsOf(KESTREL_DOUBLE_INITIALIZE);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].applicationID, std::string("vtsc.app.\xc3\xa9t\xc3\xa9"));
    EXPECT_EQ(calls[0].log, host.services().structure(true).logCallback);
    EXPECT_NE(calls[0].callback, nullptr);
    EXPECT_EQ(host.kestrel().hasCallback(), 1);
    EXPECT_EQ(host.services().logCount(u"Applet initialized!"), 1u);

    EXPECT_EQ(host.finalize(), 0);
    EXPECT_EQ(host.kestrel().callsOf(KESTREL_DOUBLE_CLOSE).size(), 1u);
    EXPECT_EQ(host.kestrel().hasCallback(), 0);
    EXPECT_EQ(host.services().logCount(u"Applet finalized!"), 1u);
}

TEST(KestrelWrapperInterfaceTest, LoadsTheLibraryFromAFolderWithNonAsciiCharacters) {
    TestHostOptions options;
    options.folderPrefix = "tr\xc3\xa9llis-\xe6\x97\xa5-";
    TestHost host(options);
    ASSERT_TRUE(host.ready()) << host.setupError();
    ASSERT_EQ(host.initialize(startupXml()), 0) << host.services().describeLog();
    EXPECT_EQ(host.kestrel().callsOf(KESTREL_DOUBLE_INITIALIZE).size(), 1u);
}

TEST(KestrelWrapperInterfaceTest, AMissingEntryPointFailsInitializeButKeepsTheOthers) {
    TestHostOptions options;
    options.kestrel = KestrelVariant::NoGetProcessId;
    TestHost host(options);
    ASSERT_TRUE(host.ready()) << host.setupError();
    EXPECT_EQ(host.initialize(startupXml()), 1);
    EXPECT_EQ(host.services().logCount(u"lib function"), 1u) << host.services().describeLog();
    EXPECT_EQ(host.services().logCount(
                  u"Could not get handle to libKestrelWrapper.so lib function getProcessId() !"),
              1u);
    EXPECT_EQ(host.services().logCount(u"Could not successfully intialize kestrel interface!"), 1u);
    EXPECT_TRUE(host.kestrel().callsOf(KESTREL_DOUBLE_INITIALIZE).empty());

    // The eight resolved entry points still serve; the ninth answers empty.
    host.kestrel().setIsAppInstalled(1);
    host.kestrel().setProcessId(77);
    HostCommand query;
    query.message = u"isAppInstalled";
    query.xmlData = u"vtsc.x";
    EXPECT_EQ(host.processMessage(query).text, u"1");
    query.message = u"getProcessId";
    EXPECT_EQ(host.processMessage(query).text, u"");
}

TEST(KestrelWrapperInterfaceTest, AFailedStartIsLoggedOnceAndTheLibraryStaysLoaded) {
    TestHost host;
    ASSERT_TRUE(host.ready()) << host.setupError();
    host.kestrel().setInitializeResult(5);
    EXPECT_EQ(host.initialize(startupXml()), 1);
    const auto lines = host.services().logLines();
    std::size_t errors = 0;
    for (const HostLogLine& line : lines) errors += line.record.level == 50 ? 1 : 0;
    EXPECT_EQ(errors, 2u) << host.services().describeLog();
    EXPECT_EQ(host.services().logCount(
                  u"libKestrelWrapper.so lib function initializeKestrel() returned error!"),
              1u);
    host.releaseKestrelControl();
    EXPECT_TRUE(TestHost::isLoaded(host.kestrelPath()));
    EXPECT_EQ(host.finalize(), 0);
    EXPECT_FALSE(TestHost::isLoaded(host.kestrelPath())) << "unloaded at finalize";
}

TEST(KestrelWrapperInterfaceTest, ARepeatedInitializeReusesTheInstance) {
    TestHost host;
    ASSERT_TRUE(host.ready()) << host.setupError();
    ASSERT_EQ(host.initialize(startupXml()), 0);
    StartupDocument other;
    other.applicationID = u"ignored";
    ASSERT_EQ(host.initialize(startupXml(other)), 0);
    const auto calls = host.kestrel().callsOf(KESTREL_DOUBLE_INITIALIZE);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].applicationID, std::string("vtsc.test.host")) << "the first document holds";
}

// A library with setKestrelRouteSource gets the source before it joins the
// bus and loses it before it leaves; the records are the same as without.
TEST(KestrelWrapperInterfaceTest, TheRouteSourceIsGivenBeforeTheStartAndTakenBackBeforeTheClose) {
    TestHost host({KestrelVariant::RouteSource});
    ASSERT_TRUE(host.ready()) << host.setupError();
    ASSERT_EQ(host.initialize(startupXml()), 0) << host.services().describeLog();
    EXPECT_EQ(callKinds(host),
              (std::vector<int32_t>{KESTREL_DOUBLE_SET_ROUTE_SOURCE, KESTREL_DOUBLE_INITIALIZE}));
    EXPECT_NE(host.kestrel().calls()[0].routeSource, nullptr);
    host.kestrel().clearCalls();
    EXPECT_EQ(host.finalize(), 0);
    const auto calls = host.kestrel().calls();
    ASSERT_EQ(callKinds(host),
              (std::vector<int32_t>{KESTREL_DOUBLE_SET_ROUTE_SOURCE, KESTREL_DOUBLE_CLOSE}));
    EXPECT_EQ(calls[0].routeSource, nullptr);
}

TEST(KestrelWrapperInterfaceTest, AFailedStartTakesTheRouteSourceBack) {
    TestHost host({KestrelVariant::RouteSource});
    ASSERT_TRUE(host.ready()) << host.setupError();
    host.kestrel().setInitializeResult(5);
    EXPECT_EQ(host.initialize(startupXml()), 1);
    const auto calls = host.kestrel().calls();
    ASSERT_EQ(callKinds(host),
              (std::vector<int32_t>{KESTREL_DOUBLE_SET_ROUTE_SOURCE, KESTREL_DOUBLE_INITIALIZE,
                                    KESTREL_DOUBLE_SET_ROUTE_SOURCE}));
    EXPECT_NE(calls[0].routeSource, nullptr);
    EXPECT_EQ(calls[2].routeSource, nullptr);
}

// Whether the library has the optional entry point or not, Trellis logs the
// same records in the same order, at a start that succeeds or fails.
TEST(KestrelWrapperInterfaceTest, WithOrWithoutTheRouteSourceTheRecordsAreTheSame) {
    for (const int32_t initializeResult : {0, 5}) {
        SCOPED_TRACE(initializeResult);
        int32_t withoutResult = -1;
        int32_t withResult = -1;
        const auto without =
            startAndFinalizeLog(KestrelVariant::Full, initializeResult, &withoutResult);
        const auto with =
            startAndFinalizeLog(KestrelVariant::RouteSource, initializeResult, &withResult);
        EXPECT_EQ(withoutResult, initializeResult == 0 ? 0 : 1);
        EXPECT_EQ(withResult, withoutResult);
        EXPECT_EQ(with, without);
        EXPECT_FALSE(without.empty());
    }
}

}  // namespace
}  // namespace trellis::test
