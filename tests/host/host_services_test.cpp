// trellis-host's send and log functions as Trellis calls them.
#include "host/host_services.h"

#include <gtest/gtest.h>

#include "host/script_command.h"

namespace host {
namespace {

TEST(HostServicesTest, AnswersTheRelationQueryAndPrintsEveryCommand) {
    configureServices({"core", "vtsc.rel<1>", "4.2", 30});
    const InitializationStructure services = hostServices(true);
    ASSERT_NE(services.sendToHost, nullptr);
    EXPECT_NE(services.logCallback, nullptr);
    EXPECT_EQ(hostServices(false).logCallback, nullptr);

    ScriptCommand command;
    command.message = "GetAppletRelation";
    command.targetType = "Core";
    CommandBlock block(command);
    HostReleaseFn release = nullptr;
    testing::internal::CaptureStdout();
    const char16_t* answer = services.sendToHost(block.args(), &release);
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(std::u16string(answer),
              u"<relation><relative_name>vtsc.rel&lt;1&gt;</relative_name>"
              u"<relative_version>4.2</relative_version></relation>");
    ASSERT_NE(release, nullptr);
    release(answer);
    EXPECT_EQ(printed.rfind("[core] trellis -> host (host): version=3 message=\"GetAppletRelation\" "
                            "targetType=\"Core\"", 0),
              0u)
        << printed;
    EXPECT_NE(printed.find("answer=\"<relation>"), std::string::npos) << printed;

    // Without a release slot nobody could free a copy: the answer is null.
    command.message = "vtsc.other";
    CommandBlock other(command);
    testing::internal::CaptureStdout();
    EXPECT_EQ(services.sendToHost(other.args(), nullptr), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("answer=\"Success\""), std::string::npos);
}

}  // namespace
}  // namespace host
