// The user's temporary folder on a FakeLogEnv: $TMPDIR as it stands, else the
// user's own cache folder ($XDG_CACHE_HOME, else $HOME/.cache; made when
// missing, refused when it is a link, a file or another user's), else /tmp.
// Two real users, each with TMPDIR unset, are in log_attacks_test.cpp.
#include "logging/temp_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "tests/support/log_file_test_support.h"

namespace brio::test {
namespace {

using TemporaryFolderTest = FakeEnvTest;

struct Variables {
    std::optional<std::string> tmpdir;
    std::optional<std::string> cache;  // XDG_CACHE_HOME
    std::optional<std::string> home;
};

mode_t modeOf(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

TEST_F(TemporaryFolderTest, TmpdirElseTheUsersOwnCacheFolderElseTmp) {
    // In each case "@" stands for the env's fresh folder, which holds a
    // folder "home" (mode 0700), a file "file", a link "link" to "home" and
    // an empty folder "empty" with nothing below it.
    const struct {
        const char* label;
        Variables set;
        std::string expected;
        const char* created;  // a folder the call makes, or null
    } cases[] = {
        {"TMPDIR as it stands", {"@/not/there", "@/home", "@/home"}, "@/not/there/", nullptr},
        {"TMPDIR with its slash", {"@/home/", std::nullopt, std::nullopt}, "@/home/", nullptr},
        {"TMPDIR may be a link", {"@/link", std::nullopt, std::nullopt}, "@/link/", nullptr},
        {"TMPDIR shared", {"/tmp", "@/home", "@/home"}, "/tmp/", nullptr},
        {"relative TMPDIR is not read", {"tmp", "@/home", std::nullopt}, "@/home/", nullptr},
        {"empty TMPDIR is not read", {"", "@/home", std::nullopt}, "@/home/", nullptr},
        {"XDG_CACHE_HOME", {std::nullopt, "@/home", "@/empty"}, "@/home/", nullptr},
        {"XDG_CACHE_HOME with slashes",
         {std::nullopt, "@/home//", std::nullopt},
         "@/home/",
         nullptr},
        {"XDG_CACHE_HOME made",
         {std::nullopt, "@/empty/cache", std::nullopt},
         "@/empty/cache/",
         "@/empty/cache"},
        {"XDG_CACHE_HOME parents are not made",
         {std::nullopt, "@/none/cache", "@/home"},
         "@/home/.cache/",
         "@/home/.cache"},
        {"XDG_CACHE_HOME a link",
         {std::nullopt, "@/link", "@/empty"},
         "@/empty/.cache/",
         "@/empty/.cache"},
        {"XDG_CACHE_HOME a file",
         {std::nullopt, "@/file", "@/empty"},
         "@/empty/.cache/",
         "@/empty/.cache"},
        {"relative XDG_CACHE_HOME",
         {std::nullopt, "cache", "@/empty"},
         "@/empty/.cache/",
         "@/empty/.cache"},
        {"HOME with its slash",
         {std::nullopt, std::nullopt, "@/empty/"},
         "@/empty/.cache/",
         "@/empty/.cache"},
        {"HOME missing", {std::nullopt, std::nullopt, "@/none"}, "/tmp/", nullptr},
        {"HOME relative", {std::nullopt, std::nullopt, "home"}, "/tmp/", nullptr},
        {"HOME/.cache a link", {std::nullopt, std::nullopt, "@/linked-cache"}, "/tmp/", nullptr},
        {"nothing set", {std::nullopt, std::nullopt, std::nullopt}, "/tmp/", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        useFreshEnv();
        const auto at = [this](const std::string& text) {
            return text.compare(0, 1, "@") == 0 ? tmp() + text.substr(1) : text;
        };
        ASSERT_EQ(::mkdir(at("@/home").c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(at("@/empty").c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(at("@/linked-cache").c_str(), 0700), 0);
        writeBytesTo(at("@/file"), "");
        ASSERT_EQ(::symlink(at("@/home").c_str(), at("@/link").c_str()), 0);
        ASSERT_EQ(::symlink(at("@/home").c_str(), at("@/linked-cache/.cache").c_str()), 0);
        const auto apply = [this, &at](const char* name, const std::optional<std::string>& value) {
            if (value) {
                env().setVariable(name, at(*value));
            } else {
                env().unsetVariable(name);
            }
        };
        apply("TMPDIR", c.set.tmpdir);
        apply("XDG_CACHE_HOME", c.set.cache);
        apply("HOME", c.set.home);

        std::u16string folder;
        ASSERT_TRUE(temporaryFolder(env(), folder));
        EXPECT_EQ(u8(folder), at(c.expected));
        if (c.created != nullptr) {
            EXPECT_EQ(modeOf(at(c.created)), 0700u);
        }
        EXPECT_FALSE(exists(tmp() + "/none"));
    }
}

TEST_F(TemporaryFolderTest, CacheFolderOfAnotherUserIsNotUsed) {
    if (::geteuid() != 0) GTEST_SKIP() << "changing a folder's owner needs root";
    const std::string cache = tmp() + "/cache";
    ASSERT_EQ(::mkdir(cache.c_str(), 0700), 0);
    ASSERT_EQ(::chown(cache.c_str(), 4242, 4242), 0);
    ASSERT_EQ(::mkdir((tmp() + "/home").c_str(), 0700), 0);
    env().unsetVariable("TMPDIR");
    env().setVariable("XDG_CACHE_HOME", cache);
    env().setVariable("HOME", tmp() + "/home");
    std::u16string folder;
    ASSERT_TRUE(temporaryFolder(env(), folder));
    EXPECT_EQ(u8(folder), tmp() + "/home/.cache/");
}

TEST_F(TemporaryFolderTest, NamesThatAreNotUtf8) {
    std::u16string folder = u"untouched";
    env().setVariable("TMPDIR", "/tmp/\xFF");
    EXPECT_FALSE(temporaryFolder(env(), folder));
    EXPECT_EQ(folder, u"untouched");
    // A cache folder of such a name is passed over.
    env().unsetVariable("TMPDIR");
    env().setVariable("XDG_CACHE_HOME", tmp() + "/\xFF");
    env().setVariable("HOME", tmp());
    ASSERT_TRUE(temporaryFolder(env(), folder));
    EXPECT_EQ(u8(folder), tmp() + "/.cache/");
}

TEST_F(TemporaryFolderTest, LevelMarkersAreReadInTheCacheFolder) {
    env().unsetVariable("TMPDIR");
    env().setVariable("XDG_CACHE_HOME", tmp());
    writeBytesTo(tmp() + "/BRIO.debug", "");
    const LogTargetDefault target(env());
    EXPECT_EQ(target.levelThreshold(), 20);
}

}  // namespace
}  // namespace brio::test
