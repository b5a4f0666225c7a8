// Helpers of the log file tests.
#include "tests/support/log_file_test_support.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "logging/secret_scrubber.h"
#include "util/utf8_codec.h"

namespace brio::test {

// Gives log tests a temporary folder and a prepared log target, then reads the written files back
// as text. The fixture redirects TMPDIR, which is shared by the whole process, and restores it
// afterwards. On the way back, readLogLines decodes the bytes into lines, parseLine splits one
// line into its parts, and logMessages combines the two. The child helpers fork a function and
// fold its wait status into one integer.
void LogFolderTest::SetUp() {
    const char* saved = std::getenv("TMPDIR");
    hadTmpdir = saved != nullptr;
    if (hadTmpdir) savedTmpdir = saved;
    useFreshTemporaryFolder();
}

void LogFolderTest::TearDown() {
    if (hadTmpdir) {
        setenv("TMPDIR", savedTmpdir.c_str(), 1);
    } else {
        // A variable that was absent before the test is removed again, since an empty TMPDIR would
        // not be the same state.
        unsetenv("TMPDIR");
    }
}

void LogFolderTest::useFreshTemporaryFolder() {
    folders.push_back(std::make_unique<trellis::test::TemporaryFolder>("trellis-log-"));
    // The vector owns each folder and `folder` points at the newest. The pointer survives growth
    // of the vector because the elements are unique_ptrs.
    folder = folders.back().get();
    ASSERT_FALSE(folder->path().empty());
    setenv("TMPDIR", (folder->path() + "/").c_str(), 1);
}

std::unique_ptr<LogTargetDefault> placedTarget(int32_t level, LogEnv& env) {
    auto target = std::make_unique<LogTargetDefault>(env);
    target->setName(u"Trellis");
    loadSecretKeys(target->secretKeyList());
    LogHeader& header = target->storedHeader();
    header.banner = u"***";
    header.entries = {{u"B: ", u"2"}, {u"A: ", u"1"}};
    header.footer = u"***";
    target->setHeaderPending(false);
    target->setLevel(level);
    target->setLogLocation();
    return target;
}

std::unique_ptr<LogTargetDefault> startedTarget(int32_t level, LogEnv& env) {
    std::unique_ptr<LogTargetDefault> target = placedTarget(level, env);
    EXPECT_TRUE(target->start());
    return target;
}

void writeText(LogTargetDefault& target, int32_t level, const char16_t* message,
               uint64_t recordTimeMs) {
    target.writeRecord(level, u"", u"Trellis", u"", u"", u"", u"", message, nullptr, recordTimeMs,
                       true);
}

bool parseLine(const std::u16string& line, LogLine& parsed) {
    static const std::u16string separator = u" | ";
    std::vector<std::u16string> parts;
    std::size_t start = 0;
    // Stops after nine parts: time, level, six fields and thread. The rest is not split, so a
    // message "a | b" comes back whole, while a line with fewer than nine separators is rejected.
    while (parts.size() < 9) {
        const std::size_t end = line.find(separator, start);
        if (end == std::u16string::npos) return false;
        parts.push_back(line.substr(start, end - start));
        start = end + separator.size();
    }
    const std::u16string& level = parts[1];
    // The size test comes first because front() and back() are undefined on an empty string; it
    // also keeps size() - 2 below from wrapping. "[]" passes and gives an empty level.
    if (level.size() < 2 || level.front() != u'[' || level.back() != u']') return false;
    // Nothing is stored before all checks have passed, so a false result leaves `parsed` as it
    // was.
    parsed.time = parts[0];
    parsed.level = level.substr(1, level.size() - 2);
    std::copy(parts.begin() + 2, parts.begin() + 8, parsed.fields);
    parsed.thread = parts[8];
    parsed.message = line.substr(start);
    return true;
}

std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void writeBytesTo(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

bool exists(const std::string& path) {
    struct stat status {};
    // lstat does not follow links, so a dangling symlink exists here although fileSize answers -1
    // for it.
    return ::lstat(path.c_str(), &status) == 0;
}

int64_t fileSize(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_size : -1;
}

void LogPathsTest::makeLogFolder() const {
    ASSERT_EQ(::mkdir((tmp() + "/Tessera").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(logFolder().c_str(), 0700), 0);
}

std::vector<std::u16string> LogPathsTest::messages() const { return logMessages(logPath()); }

std::vector<std::u16string> logMessages(const std::string& path) {
    std::vector<std::u16string> result;
    for (const std::u16string& line : readLogLines(path)) {
        LogLine parsed;
        // A bad line is reported without ending the loop and still adds an entry, with an empty
        // message, so later messages keep their positions.
        EXPECT_TRUE(parseLine(line, parsed)) << u8(line);
        result.push_back(parsed.message);
    }
    return result;
}

std::vector<std::string> LogPathsTest::rolledNames() const {
    std::vector<std::string> names = listNames(logFolder());
    names.erase(std::remove_if(names.begin(), names.end(),
                               [](const std::string& name) {
                                   return name == "trellis.log" || name == ".trellis.lock";
                               }),
                names.end());
    return names;
}

void extendTo(const std::string& path, int64_t size) {
    // truncate works both ways: a size below the current one cuts the file.
    ASSERT_EQ(::truncate(path.c_str(), size), 0) << path;
}

std::vector<std::u16string> readLogLines(const std::string& path) {
    const std::string bytes = readBytes(path);
    std::vector<std::u16string> lines;
    if (bytes.size() < 2 || bytes.compare(0, 2, "\xFF\xFE") != 0) {
        ADD_FAILURE() << path << " does not start with FF FE";
        return lines;
    }
    // Two bytes make one unit after the mark: FF FE 41 00 0D 00 0A 00 is 8 bytes, so 3 units, read
    // as the single line "A". The division drops an odd last byte.
    std::u16string text((bytes.size() - 2) / 2, u'\0');
    // The units are copied without swapping bytes, so this relies on a little-endian host,
    // matching the FF FE mark.
    bytes.copy(reinterpret_cast<char*>(text.data()), text.size() * 2, 2);
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(u"\r\n", start);
        if (end == std::u16string::npos) break;
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

std::vector<std::string> listNames(const std::string& folder) {
    std::vector<std::string> names;
    DIR* listing = ::opendir(folder.c_str());
    // A folder that cannot be opened gives the same empty list as an empty folder.
    if (listing == nullptr) return names;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(listing);
    std::sort(names.begin(), names.end());
    return names;
}

std::u16string u16(const std::string& utf8) { return trellis::toUtf16(utf8.c_str()); }

std::string u8(const std::u16string& text) { return trellis::fromUtf16(text.c_str()); }

int runInChild(const std::function<int()>& body) { return childExitCode(startInChild(body)); }

pid_t startInChild(const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
        // Stays 99 when the body throws, so an exception shows up as that exit code instead of
        // unwinding into the parent's copied stack.
        int code = 99;
        try {
            code = body();
        } catch (...) {
        }
        ::_exit(code);
    }
    return child;
}

int childExitCode(pid_t child) {
    // Caught before waitpid, where a pid of -1 would mean any child. The -1000 range stays clear
    // of exit codes (0 to 255) and negated signals, such as -9 for SIGKILL.
    if (child < 0) return -1000;
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return -1001;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? -WTERMSIG(status) : -1002;
}

}  // namespace brio::test
