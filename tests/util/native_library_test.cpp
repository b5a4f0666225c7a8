// NativeLibrary with real shared objects: loading once, resolving, unloading,
// the errno-style code of each kind of failed load, and loading through a
// descriptor: the file opened is the one loaded, under the name the loader
// then knows it by, again after an unload, and never a file that an earlier
// load's recycled descriptor number would name.
#include "util/native_library.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/recording_log.h"
#include "tests/support/temporary_folder.h"
#include "util/log_channel.h"
#include "util/module_path.h"
#include "util/wide_format.h"

namespace trellis {
namespace {

using test::LogRecord;
using test::printable;
using test::RecordingLog;

const std::string Fixture = TRELLIS_FIXTURE_UNVERSIONED;        // answers 42
const std::string OtherFixture = TRELLIS_FIXTURE_OTHER_ANSWER;  // answers 7

std::u16string wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// Whether the loader still holds the fixture, without loading it.
bool fixtureIsLoaded() {
    void* handle = ::dlopen(Fixture.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    ::dlclose(handle);
    return true;
}

int answerOf(const NativeLibrary& library) {
    auto* answer = reinterpret_cast<int (*)()>(library.resolve("trellisFixtureAnswer"));
    return answer != nullptr ? answer() : -1;
}

std::size_t openDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

class NativeLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(fixtureIsLoaded());
        RecordingLog::clear();
        utilityLog.set(&RecordingLog::function);
    }
    void TearDown() override { utilityLog.set(nullptr); }
};

TEST_F(NativeLibraryTest, LoadsResolvesAndUnloads) {
    NativeLibrary library;
    EXPECT_FALSE(library.isLoaded());
    EXPECT_EQ(library.resolve("trellisFixtureAnswer"), nullptr);
    ASSERT_TRUE(library.Load(wide(Fixture)));
    EXPECT_TRUE(library.isLoaded());
    auto* answer = reinterpret_cast<int (*)()>(library.resolve("trellisFixtureAnswer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(library.resolve("noSuchSymbol"), nullptr);
    EXPECT_EQ(library.resolve(nullptr), nullptr);
    EXPECT_TRUE(library.Unload());
    EXPECT_FALSE(library.isLoaded());
    EXPECT_FALSE(fixtureIsLoaded());
    EXPECT_TRUE(library.Unload());  // nothing left to unload
    EXPECT_EQ(RecordingLog::records().size(), 0u) << RecordingLog::describe();
}

// A second load would take a second reference; one unload would then leave
// the library loaded.
TEST_F(NativeLibraryTest, SecondLoadDoesNotLoadAgain) {
    NativeLibrary library;
    ASSERT_TRUE(library.Load(wide(Fixture)));
    EXPECT_TRUE(library.Load(wide(Fixture)));
    EXPECT_TRUE(library.Load(u"/no/such/library.so"));  // keeps the first load
    ASSERT_TRUE(library.Unload());
    EXPECT_FALSE(fixtureIsLoaded());
    EXPECT_EQ(RecordingLog::records().size(), 0u) << RecordingLog::describe();
}

TEST_F(NativeLibraryTest, DestructorUnloads) {
    {
        NativeLibrary library;
        ASSERT_TRUE(library.Load(wide(Fixture)));
        EXPECT_TRUE(fixtureIsLoaded());
    }
    EXPECT_FALSE(fixtureIsLoaded());
}

TEST_F(NativeLibraryTest, ForgetLeavesTheLibraryLoaded) {
    void* handle = nullptr;
    {
        NativeLibrary library;
        ASSERT_TRUE(library.Load(wide(Fixture)));
        handle = library.resolve("trellisFixtureAnswer");
        library.forget();
        EXPECT_FALSE(library.isLoaded());
    }
    EXPECT_TRUE(fixtureIsLoaded());
    Dl_info info;
    ASSERT_NE(::dladdr(handle, &info), 0);
    void* owner = ::dlopen(Fixture.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(owner, nullptr);
    ::dlclose(owner);
    ::dlclose(owner);  // the reference the forgotten library held
    EXPECT_FALSE(fixtureIsLoaded());
}

TEST_F(NativeLibraryTest, FailedLoadsLogThePathAndAnErrnoCode) {
    char pattern[] = "/tmp/trellis_native_library_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    std::ofstream(folder + "/text.so") << "not a library";
    std::ofstream(folder + "/plain") << "x";
    std::ofstream(folder + "/empty.so");
    struct {
        std::string path;
        int error;
    } cases[] = {
        {folder + "/missing.so", ENOENT}, {folder + "/plain/below.so", ENOTDIR}, {folder, EISDIR},
        {folder + "/text.so", ENOEXEC},   {folder + "/empty.so", ENOEXEC},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        RecordingLog::clear();
        NativeLibrary library;
        EXPECT_FALSE(library.Load(wide(c.path)));
        EXPECT_FALSE(library.isLoaded());
        const std::vector<LogRecord> records = RecordingLog::records();
        ASSERT_EQ(records.size(), 1u) << RecordingLog::describe();
        EXPECT_EQ(records[0].level, 40);
        EXPECT_EQ(records[0].source, u"BRIOUtils");
        EXPECT_EQ(records[0].category, u"NativeLibrary");
        EXPECT_EQ(records[0].text, formatWideArgs(u"Unable to load library at path: %s. Error: %d",
                                                  wide(c.path).c_str(), c.error))
            << printable(records[0].text);
    }

    // Through a descriptor the record names the path it is given, never the
    // descriptor's /proc/self/fd name; a file never opened gives its errno.
    struct {
        OpenedFile file;
        int error;
    } opened[] = {{openFollowing(folder + "/text.so"), ENOEXEC},
                  {openFollowing(folder), EISDIR},
                  {openFollowing(folder + "/missing.so"), ENOENT},
                  {OpenedFile{UniqueFd(), EACCES}, EACCES}};
    for (auto& c : opened) {
        SCOPED_TRACE(c.error);
        RecordingLog::clear();
        NativeLibrary library;
        EXPECT_FALSE(library.Load(u"/where/it/was/checked.so", std::move(c.file)));
        EXPECT_EQ(RecordingLog::countContaining(
                      formatWideArgs(u"Unable to load library at path: %s. Error: %d",
                                     u"/where/it/was/checked.so", c.error)),
                  1u)
            << RecordingLog::describe();
        EXPECT_EQ(RecordingLog::records().size(), 1u);
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

class NativeLibraryByDescriptorTest : public NativeLibraryTest {
protected:
    void SetUp() override {
        NativeLibraryTest::SetUp();
        ASSERT_FALSE(folder.path().empty());
    }
    std::string copyOf(const std::string& original, const std::string& name) const {
        const std::string copy = folder.path() + "/" + name;
        std::filesystem::copy_file(original, copy);
        return copy;
    }

    test::TemporaryFolder folder{"trellis-native-library-"};
};

TEST_F(NativeLibraryByDescriptorTest, LoadsTheFileOpenedNotWhatThePathNamesLater) {
    const std::string path = copyOf(Fixture, "lib.so");
    const std::string other = copyOf(OtherFixture, "other.so");
    OpenedFile checked = openFollowing(path);
    ASSERT_TRUE(checked.fd.valid());
    ASSERT_EQ(::rename(other.c_str(), path.c_str()), 0);

    NativeLibrary opened;
    ASSERT_TRUE(opened.Load(wide(path), std::move(checked)));
    EXPECT_EQ(answerOf(opened), 42);
    NativeLibrary byPathNow;
    ASSERT_TRUE(byPathNow.Load(wide(path)));
    EXPECT_EQ(answerOf(byPathNow), 7);
    EXPECT_EQ(RecordingLog::records().size(), 0u) << RecordingLog::describe();
}

// dladdr names the library /proc/self/fd/N, which module_path.h resolves to
// the file; $ORIGIN is /proc/self/fd, so a RUNPATH of $ORIGIN finds nothing.
TEST_F(NativeLibraryByDescriptorTest, TheLoaderKnowsTheLibraryByItsDescriptor) {
    NativeLibrary library;
    ASSERT_TRUE(library.Load(wide(Fixture)));
    void* symbol = library.resolve("trellisFixtureAnswer");
    Dl_info info{};
    ASSERT_NE(::dladdr(symbol, &info), 0);
    EXPECT_EQ(std::string(info.dli_fname).rfind("/proc/self/fd/", 0), 0u) << info.dli_fname;
    char resolved[PATH_MAX];
    ASSERT_NE(::realpath(Fixture.c_str(), resolved), nullptr);
    EXPECT_EQ(moduleFileNameOf(symbol), wide(resolved));
    void* handle = ::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr);
    char origin[PATH_MAX] = {};
    ASSERT_EQ(::dlinfo(handle, RTLD_DI_ORIGIN, origin), 0);
    EXPECT_STREQ(origin, "/proc/self/fd");
    ::dlclose(handle);
}

TEST_F(NativeLibraryByDescriptorTest, TwoLoadsShareTheLibraryAndItLoadsAgainAfterAnUnload) {
    NativeLibrary first;
    NativeLibrary second;
    ASSERT_TRUE(first.Load(wide(Fixture)));
    ASSERT_TRUE(second.Load(wide(Fixture)));
    EXPECT_EQ(first.resolve("trellisFixtureAnswer"), second.resolve("trellisFixtureAnswer"));
    ASSERT_TRUE(first.Unload());
    EXPECT_TRUE(fixtureIsLoaded());
    EXPECT_EQ(answerOf(second), 42);
    ASSERT_TRUE(second.Unload());
    EXPECT_FALSE(fixtureIsLoaded());

    // Alone, a load and its unload leave no descriptor open.
    const std::size_t descriptors = openDescriptors();
    ASSERT_TRUE(first.Load(wide(Fixture)));
    EXPECT_EQ(answerOf(first), 42);
    ASSERT_TRUE(first.Unload());
    EXPECT_FALSE(fixtureIsLoaded());
    EXPECT_EQ(openDescriptors(), descriptors);
}

// The loader answers a name it knows with the library it loaded under it. A
// library that outlives an unload (here the test holds it) keeps its
// descriptor, so the number is never given to the next file loaded.
TEST_F(NativeLibraryByDescriptorTest, ALibraryHeldElsewhereKeepsItsDescriptorNumber) {
    void* held = ::dlopen(Fixture.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(held, nullptr);
    {
        NativeLibrary first;
        ASSERT_TRUE(first.Load(wide(Fixture)));
        ASSERT_TRUE(first.Unload());
    }
    NativeLibrary next;
    ASSERT_TRUE(next.Load(wide(OtherFixture)));
    EXPECT_EQ(answerOf(next), 7) << "the held library came back under a recycled number";
    ::dlclose(held);
    EXPECT_FALSE(fixtureIsLoaded());
}

}  // namespace
}  // namespace trellis
