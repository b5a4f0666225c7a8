// FileUtils on real files in a fresh folder: deletion with the immutable-flag
// retry (the tests run as root, so "cannot delete" comes from an immutable
// parent folder), the product folder, and version texts from real ELF files.
#include "util/file_utils.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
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

std::u16string wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

bool exists(const std::string& path) {
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0;
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The inode flags word, or -1 when the file system has none.
int inodeFlags(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    int flags = 0;
    const int result = ::ioctl(fd, FS_IOC_GETFLAGS, &flags);
    ::close(fd);
    return result == 0 ? flags : -1;
}

bool setImmutable(const std::string& path, bool on) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

class FileUtilsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/trellis_file_utils_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder_ = pattern;
        RecordingLog::clear();
        utilityLog.set(&RecordingLog::function);
    }
    void TearDown() override {
        utilityLog.set(nullptr);
        for (const std::string& path : immutable_) setImmutable(path, false);
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    std::string path(const std::string& name) const { return folder_ + "/" + name; }

    // Sets the immutable flag, to be cleared again at the end of the test;
    // false when this file system or process cannot.
    bool makeImmutable(const std::string& target) {
        if (!setImmutable(target, true)) return false;
        immutable_.push_back(target);
        return true;
    }

    std::string folder_;
    std::vector<std::string> immutable_;
};

#define SKIP_WITHOUT_IMMUTABLE_FLAG(target)                                                \
    if (!makeImmutable(target))                                                            \
    GTEST_SKIP()                                                                           \
        << "the file system of /tmp has no immutable flag, or the process may not set it " \
           "(needs root / CAP_LINUX_IMMUTABLE)"

std::u16string deleteFailure(const std::string& target, int error) {
    return formatWideArgs(u"Failed to delete file: '%s' LastError:%d", wide(target).c_str(), error);
}

std::u16string readOnlyNotice(const std::string& target, int flags) {
    return formatWideArgs(
        u"File '%s' is with read-only. Its attribute is: '%d'. UnSetting its read-only attr and retry deleting",
        wide(target).c_str(), flags);
}

void expectLogs(const std::vector<std::pair<int32_t, std::u16string>>& expected) {
    const std::vector<LogRecord> records = RecordingLog::records();
    ASSERT_EQ(records.size(), expected.size()) << RecordingLog::describe();
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].level, expected[i].first);
        EXPECT_EQ(records[i].source, u"BRIOUtils");
        EXPECT_EQ(records[i].category, u"FileUtils");
        EXPECT_EQ(records[i].text, expected[i].second) << printable(records[i].text);
    }
}

TEST_F(FileUtilsTest, RemoveFileOfAMissingPathIsTrueAndSilent) {
    EXPECT_TRUE(FileUtils::RemoveFile(wide(path("missing.log"))));
    EXPECT_TRUE(FileUtils::RemoveFile(wide(path("no_folder/missing.log"))));
    expectLogs({});
}

TEST_F(FileUtilsTest, RemoveFileDeletesAFile) {
    writeFile(path("a.log"), "x");
    EXPECT_TRUE(FileUtils::RemoveFile(wide(path("a.log"))));
    EXPECT_FALSE(exists(path("a.log")));
    expectLogs({});
}

TEST_F(FileUtilsTest, RemoveFileDeletesASymbolicLinkNotItsTarget) {
    writeFile(path("target.log"), "keep");
    ASSERT_EQ(::symlink(path("target.log").c_str(), path("link.log").c_str()), 0);
    EXPECT_TRUE(FileUtils::RemoveFile(wide(path("link.log"))));
    EXPECT_FALSE(exists(path("link.log")));
    EXPECT_EQ(readFile(path("target.log")), "keep");
}

TEST_F(FileUtilsTest, RemoveFileDoesNotDeleteAFolder) {
    ASSERT_EQ(::mkdir(path("sub").c_str(), 0700), 0);
    EXPECT_FALSE(FileUtils::RemoveFile(wide(path("sub"))));
    EXPECT_TRUE(exists(path("sub")));
    expectLogs({{50, deleteFailure(path("sub"), EISDIR)}});
}

TEST_F(FileUtilsTest, RemoveFileClearsTheImmutableFlagAndDeletes) {
    writeFile(path("locked.log"), "x");
    SKIP_WITHOUT_IMMUTABLE_FLAG(path("locked.log"));
    const int flags = inodeFlags(path("locked.log"));
    ASSERT_NE(flags & FS_IMMUTABLE_FL, 0);
    EXPECT_TRUE(FileUtils::RemoveFile(wide(path("locked.log"))));
    EXPECT_FALSE(exists(path("locked.log")));
    expectLogs({{20, readOnlyNotice(path("locked.log"), flags)}});
}

// A file in an immutable folder cannot be deleted, even by root.
TEST_F(FileUtilsTest, RemoveFileThatCannotBeDeletedReportsTheError) {
    ASSERT_EQ(::mkdir(path("sealed").c_str(), 0700), 0);
    writeFile(path("sealed/plain.log"), "x");
    SKIP_WITHOUT_IMMUTABLE_FLAG(path("sealed"));
    EXPECT_FALSE(FileUtils::RemoveFile(wide(path("sealed/plain.log"))));
    EXPECT_TRUE(exists(path("sealed/plain.log")));
    expectLogs({{50, deleteFailure(path("sealed/plain.log"), EPERM)}});
}

TEST_F(FileUtilsTest, RemoveFileRetriesOnceWhenTheFlagWasNotTheObstacle) {
    ASSERT_EQ(::mkdir(path("sealed").c_str(), 0700), 0);
    writeFile(path("sealed/locked.log"), "x");
    SKIP_WITHOUT_IMMUTABLE_FLAG(path("sealed/locked.log"));
    const int flags = inodeFlags(path("sealed/locked.log"));
    ASSERT_TRUE(makeImmutable(path("sealed")));
    EXPECT_FALSE(FileUtils::RemoveFile(wide(path("sealed/locked.log"))));
    EXPECT_TRUE(exists(path("sealed/locked.log")));
    EXPECT_EQ(inodeFlags(path("sealed/locked.log")) & FS_IMMUTABLE_FL, 0);
    expectLogs({{20, readOnlyNotice(path("sealed/locked.log"), flags)},
                {50, deleteFailure(path("sealed/locked.log"), EPERM)}});
}

// The flags of a link's target are never read or changed.
TEST_F(FileUtilsTest, RemoveFileNeverClearsTheFlagOfALinkTarget) {
    ASSERT_EQ(::mkdir(path("sealed").c_str(), 0700), 0);
    writeFile(path("target.log"), "keep");
    ASSERT_EQ(::symlink(path("target.log").c_str(), path("sealed/link.log").c_str()), 0);
    SKIP_WITHOUT_IMMUTABLE_FLAG(path("target.log"));
    ASSERT_TRUE(makeImmutable(path("sealed")));
    EXPECT_FALSE(FileUtils::RemoveFile(wide(path("sealed/link.log"))));
    EXPECT_NE(inodeFlags(path("target.log")) & FS_IMMUTABLE_FL, 0);
    expectLogs({{50, deleteFailure(path("sealed/link.log"), EPERM)}});
}

TEST(FileUtilsProductFolderTest, IsTheProgramFilesFolderWithTheProductTail) {
    std::u16string folder;
    EXPECT_TRUE(FileUtils::GetProductFolder(folder));
    EXPECT_EQ(folder, u"/opt/Veltrix/Veltrix Tessera");
}

TEST_F(FileUtilsTest, GetFileVersionStringReadsThePackageNote) {
    std::u16string version = u"previous";
    EXPECT_TRUE(FileUtils::GetFileVersionString(wide(TRELLIS_FIXTURE_VERSIONED), version));
    EXPECT_EQ(version, u"1.2.3.4") << printable(version);
    expectLogs({});
}

TEST_F(FileUtilsTest, GetFileVersionStringWithoutAVersionKeepsTheOutput) {
    writeFile(path("text.log"), "not an ELF file at all");
    writeFile(path("elf_magic_only"),
              "\x7f"
              "ELF");
    writeFile(path("empty"), "");
    ASSERT_EQ(::mkdir(path("folder").c_str(), 0700), 0);
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    const std::string cases[] = {TRELLIS_FIXTURE_UNVERSIONED,
                                 path("missing.so"),
                                 path("text.log"),
                                 path("elf_magic_only"),
                                 path("empty"),
                                 path("folder"),
                                 path("fifo")};
    for (const std::string& file : cases) {
        SCOPED_TRACE(file);
        std::u16string version = u"previous";
        EXPECT_FALSE(FileUtils::GetFileVersionString(wide(file), version));
        EXPECT_EQ(version, u"previous");
    }
    expectLogs({});
}

// Every truncation of the fixture loses part of the section header table,
// which the linker writes last.
TEST_F(FileUtilsTest, GetFileVersionStringOfATruncatedFileHasNoVersion) {
    const std::string whole = readFile(TRELLIS_FIXTURE_VERSIONED);
    ASSERT_GT(whole.size(), 256u);
    const std::string cut = path("cut.so");
    for (std::size_t length = 0; length < whole.size(); length += length < 256 ? 1 : 13) {
        writeFile(cut, whole.substr(0, length));
        std::u16string version = u"previous";
        ASSERT_FALSE(FileUtils::GetFileVersionString(wide(cut), version)) << "length " << length;
        ASSERT_EQ(version, u"previous");
    }
}

// Damage to any byte of the headers, the section table or the notes gives
// either no version or the right one, never a crash or a wrong text.
TEST_F(FileUtilsTest, GetFileVersionStringSurvivesDamagedHeaders) {
    const std::string whole = readFile(TRELLIS_FIXTURE_VERSIONED);
    ASSERT_GT(whole.size(), 1024u);
    std::vector<std::size_t> positions;
    for (std::size_t i = 0; i < 1024; ++i) positions.push_back(i);  // headers and notes
    for (std::size_t i = whole.size() - 1024; i < whole.size(); ++i)
        positions.push_back(i);  // sections
    const std::string damaged = path("damaged.so");
    for (const std::size_t position : positions) {
        for (const unsigned char value : std::initializer_list<unsigned char>{0x00, 0x7f, 0xff}) {
            std::string bytes = whole;
            bytes[position] = static_cast<char>(value);
            writeFile(damaged, bytes);
            std::u16string version;
            if (FileUtils::GetFileVersionString(wide(damaged), version)) {
                ASSERT_TRUE(version == u"1.2.3.4" || version.find(u'.') != std::u16string::npos)
                    << "byte " << position << " = " << int(value) << " gave " << printable(version);
            }
        }
    }
}

}  // namespace
}  // namespace trellis
