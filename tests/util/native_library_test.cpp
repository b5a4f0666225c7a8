// NativeLibrary with real shared objects: loading once, resolving, unloading,
// and the errno-style code of each kind of failed load.
#include "util/native_library.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/recording_log.h"
#include "util/log_channel.h"
#include "util/wide_format.h"

namespace trellis {
namespace {

using test::LogRecord;
using test::printable;
using test::RecordingLog;

const std::string Fixture = TRELLIS_FIXTURE_UNVERSIONED;

std::u16string wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// Whether the loader still holds the fixture, without loading it.
bool fixtureIsLoaded() {
    void* handle = ::dlopen(Fixture.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    ::dlclose(handle);
    return true;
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
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

}  // namespace
}  // namespace trellis
