// initialize without a host log function: Trellis writes its own log file
// under the temporary folder, and every log call of the system lands there.
// The test points TMPDIR at a fresh folder before Trellis is loaded.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "tests/support/temporary_folder.h"
#include "tests/support/trellis_session.h"

namespace trellis::test {
namespace {

// The log file's text: UTF-16 little-endian after its byte-order mark.
std::u16string readLogFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    std::u16string text;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                             (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    }
    if (!text.empty() && text[0] == u'\xfeff') text.erase(0, 1);
    return text;
}

std::size_t occurrences(const std::u16string& text, const std::u16string& fragment) {
    std::size_t count = 0;
    for (auto at = text.find(fragment); at != std::u16string::npos;
         at = text.find(fragment, at + 1)) {
        ++count;
    }
    return count;
}

class OwnLogStartupTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(temporary.path().empty());
        ASSERT_EQ(::setenv("TMPDIR", temporary.path().c_str(), 1), 0);
        logFile = temporary.path() + "/Tessera/VTS/trellis.log";
    }

    TemporaryFolder temporary{"trellis-own-log-"};
    std::string logFile;
};

// One test: the logger is process-wide, so a second test in this process
// would find the first one's logger writing into a folder already removed.
TEST_F(OwnLogStartupTest, WritesEachRecordOnceToItsOwnFileAcrossARepeatedInitialize) {
    TestHost host;
    ASSERT_TRUE(host.ready()) << host.setupError();
    ASSERT_EQ(host.initialize(startupXml(), false), 0);
    ASSERT_EQ(host.initialize(startupXml(), false), 0) << "reuses the logger and its target";
    HostCommand command;
    command.message = u"m";
    command.xmlData = u"<data>own</data>";
    EXPECT_EQ(host.processMessage(command).text, u"Success");
    command.xmlData = u"<login><user>alice</user><Password>s3cret</Password></login>";
    host.processMessage(command);
    EXPECT_EQ(host.finalize(), 0);
    EXPECT_TRUE(host.services().logLines().empty()) << "no host log function was given";

    const std::u16string log = readLogFile(logFile);
    EXPECT_EQ(occurrences(log, u"Logger initialized!"), 2u);
    EXPECT_EQ(occurrences(log, u"Applet initialized!"), 2u);
    EXPECT_EQ(occurrences(log, u"Message received from Core = <data>own</data>"), 1u);
    EXPECT_EQ(occurrences(log, u"Applet finalized!"), 1u);
    EXPECT_LT(log.find(u"Logger initialized!"), log.find(u"Applet initialized!"));
    EXPECT_EQ(occurrences(log, u"<login><user>****</user><Password>****</Password></login>"), 1u)
        << "credentials are masked in the log";
    EXPECT_EQ(occurrences(log, u"s3cret"), 0u);
    EXPECT_EQ(occurrences(log, u"alice"), 0u);
}

}  // namespace
}  // namespace trellis::test
