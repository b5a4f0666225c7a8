// Helpers of the log file tests: a fresh temporary folder for one test,
// installed as the user's temporary folder ($TMPDIR) for the real env or held
// by a FakeLogEnv; reading a UTF-16 log back as lines and fields, file bytes,
// and running a function in a child process. One test thread; the child
// helpers fork.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "logging/log_target_default.h"
#include "tests/support/fake_log_env.h"
#include "tests/support/temporary_folder.h"

namespace brio::test {

// Where the log lives below a fixture's temporary folder, and what it holds.
class LogPathsTest : public ::testing::Test {
protected:
    // The temporary folder without a trailing "/".
    virtual const std::string& tmp() const = 0;
    std::string logFolder() const { return tmp() + "/Tessera/VTS"; }
    std::string logPath() const { return logFolder() + "/trellis.log"; }
    std::string lockPath() const { return logFolder() + "/.trellis.lock"; }
    // Creates "Tessera/VTS" (mode 0700) before any target does.
    void makeLogFolder() const;
    // The messages of the live log's record lines, in order.
    std::vector<std::u16string> messages() const;
    // Names in the log folder other than the live log and the lock, sorted.
    std::vector<std::string> rolledNames() const;
};

// A fixture whose temporary folder ($TMPDIR of the process, for the real
// env) is fresh for each test.
class LogFolderTest : public LogPathsTest {
protected:
    void SetUp() override;
    void TearDown() override;

    const std::string& tmp() const override { return folder->path(); }
    // Installs another fresh folder as $TMPDIR (the earlier one stays).
    void useFreshTemporaryFolder();

private:
    std::vector<std::unique_ptr<trellis::test::TemporaryFolder>> folders;
    trellis::test::TemporaryFolder* folder = nullptr;
    std::string savedTmpdir;
    bool hadTmpdir = false;
};

// Set-up steps 1 to 7 with a small fixed header ("***", "A: 1", "B: 2",
// "***") and the given level, on `env`; not started.
std::unique_ptr<LogTargetDefault> placedTarget(int32_t level = 10, LogEnv& env = systemLogEnv());
// placedTarget, then start(); fails the test when start fails.
std::unique_ptr<LogTargetDefault> startedTarget(int32_t level = 10, LogEnv& env = systemLogEnv());

// A fixture with a fresh FakeLogEnv (and so a fresh temporary folder, a
// fixed clock and a private lock) for each test.
class FakeEnvTest : public LogPathsTest {
protected:
    void SetUp() override { useFreshEnv(); }

    FakeLogEnv& env() { return *envs.back(); }
    const std::string& tmp() const override { return envs.back()->folder(); }
    // Another fresh env (the earlier ones stay for the targets built on them).
    void useFreshEnv() {
        envs.push_back(std::make_unique<FakeLogEnv>());
        ASSERT_FALSE(envs.back()->folder().empty());
    }
    // placedTarget and startedTarget on the env.
    std::unique_ptr<LogTargetDefault> placed(int32_t level = 10) {
        return placedTarget(level, env());
    }
    std::unique_ptr<LogTargetDefault> started(int32_t level = 10) {
        return startedTarget(level, env());
    }

private:
    std::vector<std::unique_ptr<FakeLogEnv>> envs;
};

// One wide record with no context but field 2 "Trellis".
void writeText(LogTargetDefault& target, int32_t level, const char16_t* message,
               uint64_t recordTimeMs = 0);

// One record line split at " | ": time, [LEVEL], fields 1-6, thread, message.
struct LogLine {
    std::u16string time;
    std::u16string level;  // without brackets
    std::u16string fields[6];
    std::u16string thread;
    std::u16string message;
};
bool parseLine(const std::u16string& line, LogLine& parsed);
// The messages of the record lines of the log at `path`, in order; a line
// that is no record line fails the test.
std::vector<std::u16string> logMessages(const std::string& path);

std::string readBytes(const std::string& path);
void writeBytesTo(const std::string& path, const std::string& bytes);
bool exists(const std::string& path);
// The size of the file at `path` (links followed); -1 when it cannot be read.
int64_t fileSize(const std::string& path);
// ftruncate to `size`: grows the file with zeros without writing records.
void extendTo(const std::string& path, int64_t size);
// The file after a leading FF FE (which must be there), split at CR LF; the
// last, unterminated piece is dropped when it is empty.
std::vector<std::u16string> readLogLines(const std::string& path);
// The names in `folder` other than "." and "..", sorted.
std::vector<std::string> listNames(const std::string& folder);

std::u16string u16(const std::string& utf8);
std::string u8(const std::u16string& text);

// Runs `body` in a forked child and returns its exit code (-signal when it
// was killed). The child never returns into the test framework.
int runInChild(const std::function<int()>& body);
// The same in two steps, for a test that works beside its child: the
// child's pid (-1 when fork failed), then its exit code as above. Fork
// before starting threads: a child forked while another thread holds an
// allocator's lock (ASan's, for one) can never allocate.
pid_t startInChild(const std::function<int()>& body);
int childExitCode(pid_t child);

}  // namespace brio::test
