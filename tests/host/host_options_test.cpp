// trellis-host's options and the start-up document built from them.
#include "host/host_options.h"

#include <gtest/gtest.h>

#include "host/startup_document.h"

namespace host {
namespace {

TEST(HostOptionsTest, BadOptionsAreErrorsWithAReason) {
    const struct {
        std::vector<std::string> arguments;
        const char* reason;
    } cases[] = {
        {{"--bogus"}, "unknown option: --bogus"},
        {{"--app-id"}, "--app-id needs a value"},
        {{"--app-id", ""}, "--app-id must not be empty"},
        {{"--log-level", "loud"}, "--log-level needs a number"},
        {{"--log-level", "-1"}, "--log-level needs a number"},
        {{"positional"}, "unknown option: positional"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        const OptionsResult result = parseHostOptions(c.arguments);
        EXPECT_FALSE(result.options.has_value());
        EXPECT_NE(result.error.find(c.reason), std::string::npos) << result.error;
    }
}

TEST(HostOptionsTest, StartupDocumentCarriesTheIdentityEscaped) {
    const OptionsResult result = parseHostOptions(
        {"--app-id", "a&b\"c", "--service", "--applet-id", "<id>", "--applet-version", "2",
         "--applet-instance", "5", "--high-dpi", "--log-level", "10", "--stay", "--trellis-log"});
    ASSERT_TRUE(result.options.has_value()) << result.error;
    EXPECT_EQ(result.options->logLevel, 10);
    EXPECT_TRUE(result.options->stay);
    EXPECT_TRUE(result.options->trellisLog);
    EXPECT_EQ(
        startupDocument(*result.options, "/lib's"),
        "<CommandLineArguments ApplicationID=\"a&amp;b&quot;c\" IsServiceInstance=\"1\">"
        "<appletID>&lt;id&gt;</appletID><appletVersion>2</appletVersion><appletInstanceID>5</appletInstanceID>"
        "<appletDIR>/lib&apos;s</appletDIR><isHighDPI>1</isHighDPI></CommandLineArguments>");
    const OptionsResult defaults = parseHostOptions({});
    ASSERT_TRUE(defaults.options.has_value());
    EXPECT_EQ(
        startupDocument(*defaults.options, "/x"),
        "<CommandLineArguments ApplicationID=\"vtsc.trellis.host\" IsServiceInstance=\"0\">"
        "<appletID>VTSC.Trellis</appletID><appletVersion>1.0.0.0</appletVersion>"
        "<appletInstanceID>1</appletInstanceID><appletDIR>/x</appletDIR><isHighDPI>0</isHighDPI>"
        "</CommandLineArguments>");
}

}  // namespace
}  // namespace host
