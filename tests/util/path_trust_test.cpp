// The trust check of a library's path, on real files and folders in a fresh
// temporary folder: modes that let a group or other users write, links on
// the way and at the end, chains of links, root's sticky folders, why a file
// cannot be reached, the file handed back open, and (as root) owners of
// files, folders and links other than this user and root.
#include "util/path_trust.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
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
                checkPathTrust(trellis::toUtf16(at(c->relative).c_str()), user);
            EXPECT_EQ(result.trust, c->trust);
            const std::string culprit = *c->culprit != '\0' ? at(c->culprit) : "";
            EXPECT_EQ(trellis::fromUtf16(result.culprit.c_str()), culprit);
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
    makeFolder("own/deeper", 0700);
    makeFile("own/deeper/lib.so", 0700);
    makeLink("own/link.so", at("own/lib.so"));
    makeLink("own/link-into-group.so", at("group/lib.so"));
    makeLink("own/dangling.so", at("own/nothing.so"));
    makeLink("own/folder-link", at("own/deeper"));
    makeLink("group/folder-link", at("own/deeper"));
    makeLink("own/relative-link.so", "deeper/lib.so");
    makeLink("other/link.so", at("own/lib.so"));
    makeLink("own/link-into-other.so", "../other/lib.so");
    // A chain: relative, then absolute, then up through "..".
    makeLink("own/chain-1.so", "chain-2.so");
    makeLink("own/chain-2.so", at("own/deeper/chain-3.so"));
    makeLink("own/deeper/chain-3.so", "../lib.so");
    makeLink("own/chain-into-group.so", "chain-4.so");
    makeLink("own/chain-4.so", "folder-link/../../group/lib.so");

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
        // Links: the folder that holds the link and where it leads.
        {"own/link.so", PathTrust::Trusted, ""},
        {"own/relative-link.so", PathTrust::Trusted, ""},
        {"own/link-into-group.so", PathTrust::Replaceable, "group"},
        {"own/dangling.so", PathTrust::Missing, ""},
        {"own/folder-link/lib.so", PathTrust::Trusted, ""},
        {"group/folder-link/lib.so", PathTrust::Replaceable, "group"},
        {"other/link.so", PathTrust::Replaceable, "other"},
        {"own/link-into-other.so", PathTrust::Replaceable, "other"},
        // ".." leaves the folder a link led to, as the kernel's lookup does.
        {"own/folder-link/../lib.so", PathTrust::Trusted, ""},
        {"own/chain-1.so", PathTrust::Trusted, ""},
        {"own/chain-into-group.so", PathTrust::Replaceable, "group"},
    };
    expectCases(std::begin(cases), std::end(cases));
}

// The errno that stopped the walk, which the loader's failure record shows.
TEST_F(PathTrustTest, WhyAFileCannotBeReached) {
    makeFolder("own", 0755);
    makeFile("own/lib.so", 0755);
    makeLink("own/loop-a.so", "loop-b.so");
    makeLink("own/loop-b.so", "loop-a.so");
    makeLink("own/dangling.so", "nothing.so");
    // 40 links are followed, as the kernel follows them; the 41st is ELOOP.
    makeLink("own/link-0", "lib.so");
    for (int i = 1; i <= 41; ++i) {
        makeLink("own/link-" + std::to_string(i), "link-" + std::to_string(i - 1));
    }

    const struct {
        const char* relative;
        int error;  // 0: trusted
    } cases[] = {
        {"own/missing.so", ENOENT},  {"absent/lib.so", ENOENT},
        {"own/dangling.so", ENOENT}, {"own/lib.so/below", ENOTDIR},
        {"own/lib.so/..", ENOTDIR},  {"own/loop-a.so", ELOOP},
        {"own/link-39", 0},          {"own/link-40", ELOOP},
        {"own/link-41", ELOOP},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.relative);
        const PathTrustResult result = checkPathTrust(trellis::toUtf16(at(c.relative).c_str()));
        EXPECT_EQ(result.trust, c.error == 0 ? PathTrust::Trusted : PathTrust::Missing);
        EXPECT_EQ(result.file.fd.valid(), c.error == 0);
        if (c.error != 0) {
            EXPECT_EQ(result.file.error, c.error);
        }
        const int opened = ::open(at(c.relative).c_str(), O_PATH | O_CLOEXEC);
        EXPECT_EQ(opened >= 0 ? 0 : errno, c.error) << "the kernel's own lookup";
        if (opened >= 0) ::close(opened);
    }
}

// The file checked comes back open: whatever the path names afterwards, the
// descriptor is that file.
TEST_F(PathTrustTest, TheFileCheckedIsHandedBackOpen) {
    makeFolder("own", 0755);
    makeFile("own/lib.so", 0755);
    makeFile("own/other.so", 0755);
    makeLink("own/link.so", "lib.so");
    struct stat checked {};
    ASSERT_EQ(::stat(at("own/lib.so").c_str(), &checked), 0);

    const PathTrustResult result = checkPathTrust(trellis::toUtf16(at("own/link.so").c_str()));
    ASSERT_EQ(result.trust, PathTrust::Trusted);
    ASSERT_TRUE(result.file.fd.valid());
    ASSERT_EQ(::rename(at("own/other.so").c_str(), at("own/lib.so").c_str()), 0);
    struct stat opened {};
    ASSERT_EQ(::fstat(result.file.fd.get(), &opened), 0);
    EXPECT_TRUE(S_ISREG(opened.st_mode)) << "the link is followed, not handed back";
    EXPECT_EQ(opened.st_ino, checked.st_ino);
    EXPECT_EQ(opened.st_dev, checked.st_dev);

    const PathTrustResult folderResult = checkPathTrust(trellis::toUtf16(at("own").c_str()));
    ASSERT_EQ(folderResult.trust, PathTrust::Trusted);
    ASSERT_EQ(::fstat(folderResult.file.fd.get(), &opened), 0);
    EXPECT_TRUE(S_ISDIR(opened.st_mode));
}

TEST_F(PathTrustTest, ARelativePathIsTakenFromTheCurrentFolder) {
    makeFolder("own", 0755);
    makeFile("own/lib.so", 0755);
    makeFolder("group", 0775);
    makeFile("group/lib.so", 0755);
    char previous[PATH_MAX];
    ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(::chdir(at("own").c_str()), 0);
    const PathTrustResult own = checkPathTrust(u"lib.so");
    const PathTrustResult group = checkPathTrust(u"../group/lib.so");
    ASSERT_EQ(::chdir(previous), 0);
    EXPECT_EQ(own.trust, PathTrust::Trusted);
    EXPECT_EQ(group.trust, PathTrust::Replaceable);
    EXPECT_EQ(trellis::fromUtf16(group.culprit.c_str()), at("group"));
}

TEST_F(PathTrustTest, AnUnsafeFolderOnTheWayRefusesEvenAMissingFile) {
    makeFolder("group", 0775);
    const PathTrustResult result = checkPathTrust(trellis::toUtf16(at("group/missing.so").c_str()));
    EXPECT_EQ(result.trust, PathTrust::Replaceable);
    EXPECT_EQ(trellis::fromUtf16(result.culprit.c_str()), at("group"));
}

TEST_F(PathTrustTest, TheSystemsOwnFoldersAreTrusted) {
    // The usual install: root-owned folders and libraries.
    const PathTrustResult result = checkPathTrust(u"/bin/sh");
    EXPECT_EQ(result.trust, PathTrust::Trusted) << trellis::fromUtf16(result.culprit.c_str());
    EXPECT_EQ(checkPathTrust(u"/").trust, PathTrust::Trusted);
}

// Root's own folders and the owners of others: root only (a sticky folder
// counts only when root owns it).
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
    // Root's sticky folder: only the owner of what is in it may replace it.
    makeFolder("sticky", 01777);
    makeFile("sticky/lib.so", 0644);
    makeFile("sticky/writable.so", 0666);
    makeFolder("sticky-private", 01700);
    makeFile("sticky-private/lib.so", 0644);
    makeFile("sticky/planted.so", 0755);
    giveTo("sticky/planted.so", kStranger);
    makeLink("own/foreign-link.so", at("own/foreign.so"));
    makeFile("own/lib.so", 0755);
    // A link is held to the rule of its owner as a file is, wherever it is;
    // in root's sticky folder its owner may rename another link over it.
    makeLink("own/stranger-link.so", at("own/lib.so"));
    giveTo("own/stranger-link.so", kStranger);
    makeLink("sticky/stranger-link.so", at("own/lib.so"));
    giveTo("sticky/stranger-link.so", kStranger);
    makeLink("sticky/own-link.so", at("own/lib.so"));
    makeLink("own/chain-via-stranger.so", "stranger-middle.so");
    makeLink("own/stranger-middle.so", "lib.so");
    giveTo("own/stranger-middle.so", kStranger);
    makeFolder("own/deeper", 0755);
    makeFile("own/deeper/lib.so", 0755);
    makeLink("own/stranger-folder-link", "deeper");
    giveTo("own/stranger-folder-link", kStranger);
    makeLink("own/roots-link.so", "lib.so");
    giveTo("own/roots-link.so", 0);

    const Case cases[] = {
        {"own/foreign.so", PathTrust::Replaceable, "own/foreign.so"},
        {"own/foreign-link.so", PathTrust::Replaceable, "own/foreign.so"},
        {"foreign/lib.so", PathTrust::Replaceable, "foreign"},
        {"foreign-sticky/lib.so", PathTrust::Replaceable, "foreign-sticky"},
        {"sticky/lib.so", PathTrust::Trusted, ""},
        {"sticky/writable.so", PathTrust::Replaceable, "sticky/writable.so"},
        {"sticky-private/lib.so", PathTrust::Trusted, ""},
        {"sticky/planted.so", PathTrust::Replaceable, "sticky/planted.so"},
        {"own/stranger-link.so", PathTrust::Replaceable, "own/stranger-link.so"},
        {"sticky/stranger-link.so", PathTrust::Replaceable, "sticky/stranger-link.so"},
        {"sticky/own-link.so", PathTrust::Trusted, ""},
        {"own/chain-via-stranger.so", PathTrust::Replaceable, "own/stranger-middle.so"},
        {"own/stranger-folder-link/lib.so", PathTrust::Replaceable, "own/stranger-folder-link"},
        {"own/roots-link.so", PathTrust::Trusted, ""},
    };
    expectCases(std::begin(cases), std::end(cases));
    // For its owner, the same link is as safe as a file of theirs.
    const Case forStranger[] = {
        {"sticky/stranger-link.so", PathTrust::Trusted, ""},
    };
    expectCases(std::begin(forStranger), std::end(forStranger), kStranger);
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
