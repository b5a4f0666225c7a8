// The trust check of a library's path, on real files and folders in a fresh
// temporary folder: modes that let a group or other users write, links on
// the way, root's sticky folders, and (as root) owners other than this user
// and root.
#include "util/path_trust.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "tests/support/temporary_folder.h"
#include "util/utf8_codec.h"

namespace trellis {
namespace {

constexpr uint32_t kStranger = 4242;

class PathTrustTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(root().empty()); }

    const std::string& root() const { return folder.path(); }
    std::string at(const std::string& relative) const { return root() + "/" + relative; }

    void makeFolder(const std::string& relative, mode_t mode) const {
        ASSERT_EQ(::mkdir(at(relative).c_str(), 0700), 0) << relative;
        ASSERT_EQ(::chmod(at(relative).c_str(), mode), 0) << relative;
    }
    void makeFile(const std::string& relative, mode_t mode) const {
        std::ofstream(at(relative)) << "not really a library";
        ASSERT_EQ(::chmod(at(relative).c_str(), mode), 0) << relative;
    }
    void makeLink(const std::string& relative, const std::string& target) const {
        ASSERT_EQ(::symlink(target.c_str(), at(relative).c_str()), 0) << relative;
    }
    void giveTo(const std::string& relative, uint32_t owner) const {
        ASSERT_EQ(::lchown(at(relative).c_str(), owner, owner), 0) << relative;
    }

    struct Case {
        const char* relative;
        PathTrust trust;
        const char* culprit;  // relative to the temporary folder; "" for none
    };
    void expectCases(const Case* begin, const Case* end, uint32_t user = effectiveUser()) const {
        for (const Case* c = begin; c != end; ++c) {
            SCOPED_TRACE(c->relative);
            const PathTrustResult result =
                checkPathTrust(utf8::toUtf16(at(c->relative).c_str()), user);
            EXPECT_EQ(result.trust, c->trust);
            const std::string culprit = *c->culprit != '\0' ? at(c->culprit) : "";
            EXPECT_EQ(utf8::fromUtf16(result.culprit.c_str()), culprit);
        }
    }

    test::TemporaryFolder folder{"trellis-path-trust-"};
};

TEST_F(PathTrustTest, ModesAndLinksOnTheWay) {
    makeFolder("own", 0755);
    makeFile("own/lib.so", 0755);
    makeFile("own/readonly.so", 0444);
    makeFile("own/group-writable.so", 0775);
    makeFile("own/other-writable.so", 0757);
    makeFolder("group", 0775);
    makeFile("group/lib.so", 0755);
    makeFolder("other", 0757);
    makeFile("other/lib.so", 0755);
    makeFolder("sticky", 01777);
    makeFile("sticky/lib.so", 0644);
    makeFile("sticky/writable.so", 0666);
    makeFolder("sticky-private", 01700);
    makeFile("sticky-private/lib.so", 0644);
    makeFolder("own/deeper", 0700);
    makeFile("own/deeper/lib.so", 0700);
    makeLink("own/link.so", at("own/lib.so"));
    makeLink("own/link-into-group.so", at("group/lib.so"));
    makeLink("own/dangling.so", at("own/nothing.so"));
    makeLink("own/folder-link", at("own/deeper"));
    makeLink("group/folder-link", at("own/deeper"));
    makeLink("own/relative-link.so", "deeper/lib.so");

    const Case cases[] = {
        {"own/lib.so", PathTrust::Trusted, ""},
        {"own/readonly.so", PathTrust::Trusted, ""},
        {"own/deeper/lib.so", PathTrust::Trusted, ""},
        {"own/missing.so", PathTrust::Missing, ""},
        {"absent/missing.so", PathTrust::Missing, ""},
        {"own/group-writable.so", PathTrust::Replaceable, "own/group-writable.so"},
        {"own/other-writable.so", PathTrust::Replaceable, "own/other-writable.so"},
        {"group/lib.so", PathTrust::Replaceable, "group"},
        {"other/lib.so", PathTrust::Replaceable, "other"},
        // Root's sticky folder: only the owner of what is in it may replace it.
        {"sticky/lib.so", PathTrust::Trusted, ""},
        {"sticky/writable.so", PathTrust::Replaceable, "sticky/writable.so"},
        {"sticky-private/lib.so", PathTrust::Trusted, ""},
        // Links: the folder that holds the link and where it leads.
        {"own/link.so", PathTrust::Trusted, ""},
        {"own/relative-link.so", PathTrust::Trusted, ""},
        {"own/link-into-group.so", PathTrust::Replaceable, "group"},
        {"own/dangling.so", PathTrust::Missing, ""},
        {"own/folder-link/lib.so", PathTrust::Trusted, ""},
        {"group/folder-link/lib.so", PathTrust::Replaceable, "group"},
    };
    expectCases(std::begin(cases), std::end(cases));
}

TEST_F(PathTrustTest, AnUnsafeFolderOnTheWayRefusesEvenAMissingFile) {
    makeFolder("group", 0775);
    const PathTrustResult result = checkPathTrust(utf8::toUtf16(at("group/missing.so").c_str()));
    EXPECT_EQ(result.trust, PathTrust::Replaceable);
    EXPECT_EQ(utf8::fromUtf16(result.culprit.c_str()), at("group"));
}

TEST_F(PathTrustTest, TheSystemsOwnFoldersAreTrusted) {
    // The usual install: root-owned folders and libraries.
    const PathTrustResult result = checkPathTrust(u"/bin/sh");
    EXPECT_EQ(result.trust, PathTrust::Trusted) << utf8::fromUtf16(result.culprit.c_str());
    EXPECT_EQ(checkPathTrust(u"/").trust, PathTrust::Trusted);
}

TEST_F(PathTrustTest, OwnersOtherThanThisUserAndRoot) {
    if (::geteuid() != 0) GTEST_SKIP() << "changing an owner needs root";
    makeFolder("own", 0755);
    makeFile("own/foreign.so", 0755);
    giveTo("own/foreign.so", kStranger);
    makeFolder("foreign", 0755);
    giveTo("foreign", kStranger);
    makeFile("foreign/lib.so", 0755);
    makeFolder("foreign-sticky", 01777);
    giveTo("foreign-sticky", kStranger);
    makeFile("foreign-sticky/lib.so", 0755);
    makeFolder("sticky", 01777);
    makeFile("sticky/planted.so", 0755);
    giveTo("sticky/planted.so", kStranger);
    // A link that another user owns, in a folder of ours, is as safe as the
    // folder: only we can replace it.
    makeLink("own/foreign-link.so", at("own/foreign.so"));
    makeFile("own/lib.so", 0755);
    makeLink("own/stranger-link.so", at("own/lib.so"));
    giveTo("own/stranger-link.so", kStranger);

    const Case cases[] = {
        {"own/foreign.so", PathTrust::Replaceable, "own/foreign.so"},
        {"own/foreign-link.so", PathTrust::Replaceable, "own/foreign.so"},
        {"foreign/lib.so", PathTrust::Replaceable, "foreign"},
        {"foreign-sticky/lib.so", PathTrust::Replaceable, "foreign-sticky"},
        {"sticky/planted.so", PathTrust::Replaceable, "sticky/planted.so"},
        {"own/stranger-link.so", PathTrust::Trusted, ""},
    };
    expectCases(std::begin(cases), std::end(cases));
}

TEST_F(PathTrustTest, AUsersOwnFolderAndFilesAreTrustedForThatUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "changing an owner needs root";
    // A build folder of user 4242, inside root's folders.
    makeFolder("build", 0755);
    giveTo("build", kStranger);
    makeFile("build/lib.so", 0755);
    giveTo("build/lib.so", kStranger);
    makeFile("build/roots.so", 0755);
    makeFolder("build/shared", 0775);
    giveTo("build/shared", kStranger);
    makeFile("build/shared/lib.so", 0755);
    giveTo("build/shared/lib.so", kStranger);

    const Case forStranger[] = {
        {"build/lib.so", PathTrust::Trusted, ""},
        {"build/roots.so", PathTrust::Trusted, ""},
        {"build/shared/lib.so", PathTrust::Replaceable, "build/shared"},
    };
    expectCases(std::begin(forStranger), std::end(forStranger), kStranger);

    // For anyone else (root excepted) the same files belong to a stranger.
    const Case forAnother[] = {
        {"build/lib.so", PathTrust::Replaceable, "build"},
        {"build/roots.so", PathTrust::Replaceable, "build"},
    };
    expectCases(std::begin(forAnother), std::end(forAnother), kStranger + 1);
}

}  // namespace
}  // namespace trellis
