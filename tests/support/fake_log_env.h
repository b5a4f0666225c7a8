// FakeLogEnv: the own log's LogEnv for tests, where a real failure is hard to
// provoke. It works on real files, in a fresh temporary folder of its own
// that its environment names as TMPDIR, through the POSIX env, and fails the
// operations a test chooses (the Nth open, read, write, rename or unlink,
// optionally only on paths holding a given text; a write cut short). Its
// clock stands still until the test moves it, its local time is UTC, and its
// lock is the real lock file beside the log (in the env's own folder, so
// tests on it share nothing with other processes), whose waits a test can
// make fail.
// One test thread; the env must outlive every target built on it.
#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "logging/posix_log_env.h"
#include "tests/support/temporary_folder.h"

namespace brio::test {

class FakeLogEnv final : public LogEnv {
public:
    enum class Operation { Open, Read, Write, Rename, Unlink };

    // Where the clock starts: 2026-01-05 08:05:09.250 UTC, a Monday.
    static constexpr int64_t StartMs = 1767600309250;
    // As `times`: every matching call from the nth on.
    static constexpr int Always = std::numeric_limits<int>::max();

    FakeLogEnv();
    ~FakeLogEnv() override;
    FakeLogEnv(const FakeLogEnv&) = delete;
    FakeLogEnv& operator=(const FakeLogEnv&) = delete;

    // The temporary folder, absolute, without a trailing "/"; empty when it
    // could not be made.
    const std::string& folder() const { return temporary.path(); }

    // Faults. The `nth` call of `operation` from now on (1: the next one)
    // fails, and so do the `times` - 1 calls after it. With `pathPart`, only
    // calls on a path that holds that text count (a read or write counts by
    // the path its descriptor was opened with; a rename or a replace, both
    // Rename, by either name). A failed open gives no descriptor, a failed
    // read or write -1 and a failed rename, replace or unlink false, with
    // nothing done and errno set to EIO.
    void fail(Operation operation, int nth = 1, const std::u16string& pathPart = u"",
              int times = 1);
    // The `nth` write from now on writes only its first `bytes` bytes and
    // reports that many.
    void shortenWrite(int nth, std::size_t bytes, const std::u16string& pathPart = u"");
    // Just before the `nth` call of `operation` from now on, the clock moves
    // on by `milliseconds`; the call itself goes through.
    void advanceAt(Operation operation, int nth, int64_t milliseconds,
                   const std::u16string& pathPart = u"");
    // How often `operation` was called, failed calls included.
    int calls(Operation operation) const;

    // The clock, milliseconds since the epoch.
    void setNow(int64_t milliseconds) { now = milliseconds; }
    void advance(int64_t milliseconds) { now += milliseconds; }

    // This env's own environment: set or unset a name; names never set or
    // unset here read the process's environment.
    void setVariable(const std::string& name, const std::string& value);
    void unsetVariable(const std::string& name);

    // The lock: openLock gives null while refused ("refused" its reason);
    // while `result` is set,
    // every wait returns it (a failure at once, without the lock).
    void refuseLock(bool refuse) { lockRefused = refuse; }
    void forceLockWaits(std::optional<LogLock::WaitResult> result) { forcedWait = result; }
    // The timeout of every wait for the lock so far, in order.
    const std::vector<std::chrono::milliseconds>& lockWaits() const { return waitsAskedFor; }
    void forgetLockWaits() { waitsAskedFor.clear(); }

    PathFacts inspect(const std::u16string& path) override;
    bool isFolder(const std::u16string& path) override;
    bool createFolder(const std::u16string& path) override;
    trellis::UniqueFd openForReading(const std::u16string& path) override;
    trellis::UniqueFd openExistingForAppending(const std::u16string& path) override;
    trellis::UniqueFd createNewForAppending(const std::u16string& path) override;
    trellis::UniqueFd openExistingEmptied(const std::u16string& path) override;
    int64_t read(const trellis::UniqueFd& file, void* buffer, std::size_t size) override;
    int64_t write(const trellis::UniqueFd& file, const void* data, std::size_t size) override;
    bool sizeOf(const trellis::UniqueFd& file, int64_t& size) override;
    bool position(const trellis::UniqueFd& file, int64_t& offset) override;
    bool truncateTo(const trellis::UniqueFd& file, int64_t size) override;
    bool rename(const std::u16string& from, const std::u16string& to) override;
    bool replace(const std::u16string& from, const std::u16string& to) override;
    bool removeFile(const std::u16string& path) override;
    std::vector<std::u16string> listFolder(const std::u16string& folder,
                                           const std::u16string& pattern) override;
    bool readFileHead(const std::string& path, std::size_t maxBytes, std::string& out) override;
    int64_t nowMilliseconds() override { return now; }
    bool localTime(int64_t seconds, std::tm& out) override;
    bool environmentValue(const char* name, std::string& value) override;
    bool kernelNames(std::string& name, std::string& release) override;
    std::unique_ptr<LogLock> openLock(const std::u16string& logPath, std::string& why) override;
    // Kept, not printed.
    void tellOperator(const std::string& line) override { toldOperator.push_back(line); }
    const std::vector<std::string>& operatorLines() const { return toldOperator; }

private:
    struct Fault {
        Operation operation;
        std::u16string pathPart;
        int skip;                               // matching calls still to let through
        int times;                              // matching calls still to take after those
        std::optional<std::size_t> shortBytes;  // a write cut to this many bytes
        int64_t clockStep = 0;                  // not a failure: the clock moves on
    };
    class Lock;

    // The failure that takes this call, if any; every matching fault counts
    // it, and a clock step among them moves the clock.
    const Fault* takeFault(Operation operation, const std::u16string& path,
                           const std::u16string& otherPath = u"");
    using RealOpen = trellis::UniqueFd (PosixLogEnv::*)(const std::u16string&);
    // The real open, unless a fault takes it; the descriptor's path is kept.
    trellis::UniqueFd openThrough(RealOpen open, const std::u16string& path);
    std::u16string pathOf(const trellis::UniqueFd& file) const;

    trellis::test::TemporaryFolder temporary{"trellis-fake-log-"};
    PosixLogEnv real;
    std::vector<Fault> faults;
    std::map<Operation, int> callCounts;
    std::map<int, std::u16string> openedPaths;  // descriptor -> path it was opened with
    std::map<std::string, std::optional<std::string>> variables;
    int64_t now = StartMs;
    bool lockRefused = false;
    std::optional<LogLock::WaitResult> forcedWait;
    std::vector<std::chrono::milliseconds> waitsAskedFor;
    std::vector<std::string> toldOperator;
};

}  // namespace brio::test
