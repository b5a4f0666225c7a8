// The three exports as a host sees them: argument checks, the start-up and
// tear-down records, the shutting-down state, every block version, and the
// unload that follows finalize.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/temporary_folder.h"
#include "tests/support/trellis_session.h"

namespace trellis::test {
namespace {

class ExportsTest : public TrellisSession {
protected:
    void SetUp() override { start(); }
};

TEST(ExportsBeforeInitialize, FinalizeOnlyReturnsZero) {
    TestHost host;
    ASSERT_TRUE(host.ready()) << host.setupError();
    EXPECT_EQ(host.finalize(), 0);
    EXPECT_TRUE(host.kestrel().calls().empty());
}

TEST_F(ExportsTest, InitializeRefusesMissingArgumentsWithItsMessages) {
    InitializationStructure services = host().services().structure(true);
    EXPECT_EQ(host().initializeRaw(u"<CommandLineArguments/>", nullptr), 1);
    EXPECT_EQ(host().initializeRaw(nullptr, &services), 1);
    EXPECT_EQ(host().services().logCount(u"InitializationStructureRef in initialize() is NULL!"),
              1u);
    EXPECT_EQ(host().services().logCount(u"xmlData in initialize() is NULL!"), 1u);
}

TEST_F(ExportsTest, EveryMessageIsTracedWithItsData) {
    send(u"m", u"<payload>1</payload>");
    bool traced = false;
    for (const HostLogLine& line : host().services().logLines()) {
        if (line.record.text == u"Message received from Core = <payload>1</payload>") {
            traced = true;
            EXPECT_EQ(line.record.level, 10);
            EXPECT_EQ(line.record.source, u"Trellis");
            EXPECT_EQ(line.record.category, u"TrellisExternal");
            EXPECT_EQ(line.record.extra1, u"");
            EXPECT_EQ(line.record.extra2, u"");
        }
    }
    EXPECT_TRUE(traced) << host().services().describeLog();
}

TEST_F(ExportsTest, ANullReleaseSlotAndAnEmptyDataAreFine) {
    HostCommand command;
    command.message = u"m";
    ArgsBlock block(command);
    const HostAnswer answer = host().processRaw(&block.block(), false);
    EXPECT_EQ(answer.text, u"Success");
    EXPECT_EQ(sentToKestrel().size(), 1u);
}

TEST_F(ExportsTest, EveryBlockVersionIsRouted) {
    for (int32_t version : {1, 2, 3}) {
        clearRecords();
        HostCommand command;
        command.version = version;
        command.message = u"m";
        command.targetID = u"vtsc.target";
        EXPECT_EQ(send(command), u"Success") << version;
        ASSERT_EQ(sentToKestrel().size(), 1u);
        EXPECT_EQ(sentToKestrel()[0].peerAppID, "vtsc.target");
    }
}

TEST_F(ExportsTest, ShuttingDownGoesOnAndThenEveryCallSucceedsWithoutWork) {
    EXPECT_EQ(send(u"ShuttingDown"), u"Success");
    ASSERT_EQ(sentToKestrel().size(), 1u);
    EXPECT_EQ(sentToKestrel()[0].messageName, u"kestrel.SuiteMessage.ShuttingDown");
    clearRecords();
    kestrel().setSendResult(9);
    EXPECT_EQ(send(u"m"), u"Success");
    EXPECT_EQ(send(u"isAppInstalled"), u"Success");
    EXPECT_TRUE(sentToKestrel().empty());
    EXPECT_TRUE(kestrel().calls().empty());
}

TEST_F(ExportsTest, FinalizeClosesTheLibraryAndLeavesNoInstance) {
    EXPECT_EQ(host().finalize(), 0);
    EXPECT_EQ(host().services().logCount(u"Applet finalized!"), 1u);
    EXPECT_EQ(kestrel().callsOf(KESTREL_DOUBLE_CLOSE).size(), 1u);
    EXPECT_EQ(send(u"m"), u"Undefined");
    EXPECT_EQ(host().finalize(), 0) << "a second finalize only logs";
    EXPECT_EQ(kestrel().callsOf(KESTREL_DOUBLE_CLOSE).size(), 1u);
}

// A host that unloads Trellis and loads it again gets a fresh library, even
// after Trellis kept per-thread memory on the host's thread: the notification
// engine's data is converted there, and without a host log function the own
// log's records are written there.
TEST(ExportsUnload, DlcloseUnloadsTheLibraryAfterItKeptMemoryOnThisThread) {
    const TemporaryFolder logFolder("trellis-unload-");
    ASSERT_FALSE(logFolder.path().empty());
    ASSERT_EQ(::setenv("TMPDIR", logFolder.path().c_str(), 1), 0);
    for (const bool withLogCallback : {true, false}) {
        SCOPED_TRACE(withLogCallback ? "host log function" : "own log");
        auto host = std::make_unique<TestHost>();
        ASSERT_TRUE(host->ready()) << host->setupError();
        const std::string path = host->trellisPath();
        ASSERT_EQ(host->initialize(startupXml(), withLogCallback), 0);
        HostCommand command;
        command.sourceID = u"PSBEngine";
        command.message = u"vtsc.psb.post.notifications";
        command.xmlData = u"<n id=\"4\">hello</n>";
        host->processMessage(command);
        EXPECT_EQ(host->finalize(), 0);
        host.reset();
        void* stillLoaded = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        EXPECT_EQ(stillLoaded, nullptr) << path << " stayed mapped after dlclose";
        if (stillLoaded != nullptr) dlclose(stillLoaded);
    }
    std::error_code error;
    EXPECT_GT(std::filesystem::file_size(logFolder.path() + "/Tessera/VTS/trellis.log", error), 0u)
        << "the own log was not written: " << error.message();
}

}  // namespace
}  // namespace trellis::test
