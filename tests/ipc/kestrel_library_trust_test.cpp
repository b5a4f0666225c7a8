// Which messaging library Trellis agrees to load, end to end: a library in a
// folder, or a library file, that another user could replace is refused
// before the loader runs it (its constructor never runs), with one record
// naming what is wrong; a root-owned sticky folder and the usual private
// folder pass.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/trellis_session.h"
#include "util/utf8_codec.h"

namespace trellis::test {
namespace {

constexpr const char16_t* kCouldNotLoad = u"Could not load library libKestrelWrapper.so !";

std::u16string refusalOf(const std::string& culprit) {
    return u"Refused to load library libKestrelWrapper.so : " + trellis::toUtf16(culprit.c_str()) +
           u" could be replaced by another user !";
}

bool exists(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

// A TestHost whose folder holds, as libKestrelWrapper.so, a library whose
// constructor leaves a mark.
class KestrelLibraryTrustTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(host.ready()) << host.setupError();
        ASSERT_FALSE(marks.path().empty());
        ::setenv("TRELLIS_CONSTRUCTOR_MARK", mark().c_str(), 1);
        std::filesystem::copy_file(TRELLIS_CONSTRUCTOR_MARK_LIBRARY, host.kestrelPath());
        ASSERT_EQ(::chmod(host.kestrelPath().c_str(), 0755), 0);
    }
    void TearDown() override {
        ::unsetenv("TRELLIS_CONSTRUCTOR_MARK");
        ::chmod(host.folder().c_str(), 0700);
    }

    std::string mark() const { return marks.path() + "/constructor-ran"; }

    // initialize fails, the library is never loaded, and the records are the
    // refusal naming `culprit`, then the usual failure to load.
    void expectRefused(const std::string& culprit) {
        EXPECT_EQ(host.initialize(startupXml()), 1);
        EXPECT_FALSE(exists(mark())) << "the refused library's constructor ran";
        EXPECT_FALSE(TestHost::isLoaded(host.kestrelPath()));
        const auto lines = host.services().logLines();
        std::size_t refusal = lines.size();
        std::size_t couldNotLoad = lines.size();
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].record.text == refusalOf(culprit)) refusal = i;
            if (lines[i].record.text == kCouldNotLoad) couldNotLoad = i;
        }
        ASSERT_LT(refusal, lines.size()) << host.services().describeLog();
        EXPECT_EQ(couldNotLoad, refusal + 1) << host.services().describeLog();
        EXPECT_EQ(lines[refusal].record.level, 50);
        EXPECT_EQ(lines[refusal].record.source, u"Trellis");
        EXPECT_EQ(lines[refusal].record.category, u"KestrelWrapperInterface");
        EXPECT_EQ(host.services().logCount(u"Refused to load library"), 1u);
        EXPECT_EQ(host.services().logCount(u"Unable to load library at path"), 0u)
            << "the loader was never asked";
        EXPECT_EQ(host.services().logCount(u"Could not successfully intialize kestrel interface!"),
                  1u);
    }

    TestHost host{TestHostOptions{KestrelVariant::None}};
    TemporaryFolder marks{"trellis-marks-"};
};

TEST_F(KestrelLibraryTrustTest, APrivateFolderOfThisUserPassesAndTheLibraryIsLoaded) {
    EXPECT_EQ(host.initialize(startupXml()), 1) << "the marking library has no entry points";
    EXPECT_TRUE(exists(mark())) << "the fixture's constructor must run when loaded";
    EXPECT_EQ(host.services().logCount(u"Refused to load library"), 0u)
        << host.services().describeLog();
    EXPECT_EQ(
        host.services().logCount(
            u"Could not get handle to libKestrelWrapper.so lib function initializeKestrel() !"),
        1u);
}

TEST_F(KestrelLibraryTrustTest, ALibraryInAFolderThatOthersMayWriteIsRefused) {
    ASSERT_EQ(::chmod(host.folder().c_str(), 0777), 0);
    expectRefused(host.folder());
}

TEST_F(KestrelLibraryTrustTest, ALibraryInAFolderThatItsGroupMayWriteIsRefused) {
    ASSERT_EQ(::chmod(host.folder().c_str(), 0770), 0);
    expectRefused(host.folder());
}

TEST_F(KestrelLibraryTrustTest, ALibraryFileThatOthersMayWriteIsRefused) {
    ASSERT_EQ(::chmod(host.kestrelPath().c_str(), 0666), 0);
    expectRefused(host.kestrelPath());
}

TEST_F(KestrelLibraryTrustTest, ALibraryOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs root";
    ASSERT_EQ(::chown(host.kestrelPath().c_str(), 4242, 4242), 0);
    expectRefused(host.kestrelPath());
}

TEST_F(KestrelLibraryTrustTest, AFolderOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "changing a folder's owner needs root";
    ASSERT_EQ(::chown(host.folder().c_str(), 4242, 4242), 0);
    expectRefused(host.folder());
    ASSERT_EQ(::chown(host.folder().c_str(), 0, 0), 0);
}

TEST(KestrelLibraryTrust, ARootOwnedStickyFolderPasses) {
    if (::geteuid() != 0) GTEST_SKIP() << "the folder must belong to root";
    TestHost host;
    ASSERT_TRUE(host.ready()) << host.setupError();
    ASSERT_EQ(::chmod(host.folder().c_str(), 01777), 0);
    EXPECT_EQ(host.initialize(startupXml()), 0) << host.services().describeLog();
    EXPECT_EQ(host.kestrel().callsOf(KESTREL_DOUBLE_INITIALIZE).size(), 1u);
    EXPECT_EQ(host.finalize(), 0);
    ::chmod(host.folder().c_str(), 0700);
}

TEST(KestrelLibraryTrust, AMissingLibraryInASafeFolderKeepsTheUsualRecords) {
    TestHost host{TestHostOptions{KestrelVariant::None}};
    ASSERT_TRUE(host.ready()) << host.setupError();
    EXPECT_EQ(host.initialize(startupXml()), 1);
    EXPECT_EQ(host.services().logCount(u"Refused to load library"), 0u)
        << host.services().describeLog();
    EXPECT_EQ(host.services().logCount(u"Unable to load library at path: " +
                                       trellis::toUtf16(host.kestrelPath().c_str()) +
                                       u". Error: 2"),
              1u)
        << host.services().describeLog();
    EXPECT_EQ(host.services().logCount(kCouldNotLoad), 1u);
}

}  // namespace
}  // namespace trellis::test
