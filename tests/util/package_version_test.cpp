// The version text of package metadata JSON.
#include "util/package_version.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/recording_log.h"

namespace trellis {
namespace {

// Each JSON text goes through versionTextFromPackageMetadata, and both the answer and the output
// text are checked. An accepted version has four numbers: missing ones become 0, leading zeros go,
// and runs after the fourth are ignored even when too large, so 1.2.3.4.99999 passes while
// 1.2.3.70000 is refused. Refusal also covers a version without digits or not a string, a top
// level that is not an object, and JSON cut short.
TEST(PackageVersionTest, FirstFourRunsOfDigits) {
    struct {
        std::string json;
        bool ok;
        std::u16string expected;
    } cases[] = {
        {R"({"version":"1.2.3-4+deb12u1"})", true, u"1.2.3.4"},
        {R"({"type":"deb","os":"debian","version":"2.0"})", true, u"2.0.0.0"},
        {R"({"version":"v7"})", true, u"7.0.0.0"},
        {R"({"version":"10.20.30.40.50"})", true, u"10.20.30.40"},
        {R"({"version":"1.2.3.4.99999"})", true, u"1.2.3.4"},
        {R"({"version":"00012.3"})", true, u"12.3.0.0"},
        {R"({"version":"65535.65535.65535.65535"})", true, u"65535.65535.65535.65535"},
        {std::string(R"({"version":"1"})") + std::string(3, '\0'), true, u"1.0.0.0"},
        {R"({"version":"65536"})", false, u""},
        {R"({"version":"1.2.3.70000"})", false, u""},
        {R"({"version":"99999999999999999999999"})", false, u""},
        {R"({"version":"release"})", false, u""},
        {R"({"version":""})", false, u""},
        {R"({"version":5})", false, u""},
        {R"({"name":"x"})", false, u""},
        {R"(["1.2.3"])", false, u""},
        {R"("1.2.3")", false, u""},
        {R"({"version":"1.2)", false, u""},
        {"", false, u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        // Filled beforehand so that a refusal can be seen to leave the caller's text alone.
        std::u16string out = u"previous";
        EXPECT_EQ(versionTextFromPackageMetadata(c.json, out), c.ok);
        EXPECT_EQ(out, c.ok ? c.expected : u"previous") << test::printable(out);
    }
}

}  // namespace
}  // namespace trellis
