// moduleFileNameOf and folderOf.
#include "util/module_path.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/support/recording_log.h"

namespace trellis {
namespace {

using test::printable;

std::u16string wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

std::string canonical(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    std::string out = resolved != nullptr ? resolved : "";
    std::free(resolved);
    return out;
}

int functionOfTheProgram() { return 1; }

TEST(ModulePathTest, TheProgramItself) {
    EXPECT_EQ(moduleFileNameOf(reinterpret_cast<const void*>(&functionOfTheProgram)),
              wide(canonical("/proc/self/exe")));
}

// The loader keeps a relative name as it was given; the result is absolute.
TEST(ModulePathTest, ALibraryLoadedByARelativePath) {
    const std::string fixture = TRELLIS_FIXTURE_UNVERSIONED;
    const std::size_t slash = fixture.rfind('/');
    char previous[PATH_MAX];
    ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(::chdir(fixture.substr(0, slash).c_str()), 0);
    const std::string relative = "./" + fixture.substr(slash + 1);
    void* handle = ::dlopen(relative.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << ::dlerror();
    const std::u16string name = moduleFileNameOf(::dlsym(handle, "trellisFixtureAnswer"));
    ::dlclose(handle);
    ASSERT_EQ(::chdir(previous), 0);
    EXPECT_EQ(name, wide(canonical(fixture))) << printable(name);
}

TEST(ModulePathTest, AnAddressOutsideEveryModule) {
    EXPECT_EQ(moduleFileNameOf(nullptr), u"");
    EXPECT_EQ(moduleFileNameOf(reinterpret_cast<const void*>(16)), u"");
}

TEST(ModulePathTest, FolderOf) {
    struct {
        std::u16string path;
        std::u16string folder;
    } cases[] = {
        {u"/opt/Veltrix/libTrellis.so", u"/opt/Veltrix"},
        {u"/opt/Veltrix/", u"/opt/Veltrix"},
        {u"/libTrellis.so", u""},
        {u"libTrellis.so", u"libTrellis.so"},
        {u"", u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(printable(c.path));
        EXPECT_EQ(folderOf(c.path), c.folder);
    }
}

}  // namespace
}  // namespace trellis
