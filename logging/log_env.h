// LogEnv: everything the own log asks of the operating system, behind one
// interface: files and folders, the first bytes of small files, the clock and
// local time, the environment, the kernel's names and the cross-process
// lock. PosixLogEnv (posix_log_env.h) is the real one; tests put a
// fault-injecting one in its place. Paths of the log are UTF-16 with "/"
// between elements. The lock excludes other processes and this process's
// other threads alike; which other methods may run concurrently is up to each
// implementation (the POSIX one is stateless, any thread).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "util/unique_fd.h"

namespace brio {

// What lstat tells about a path.
struct PathFacts {
    bool exists = false;
    bool isLink = false;
    bool isFolder = false;          // the path itself is a folder (a link to one is not)
    bool ownedByOtherUser = false;  // owner differs from this process's effective user
};

// The cross-process lock of one log file. Recursive for its holder.
class LogLock {
public:
    // Abandoned: a holder died; the lock was made consistent and is held.
    enum class WaitResult { Acquired, Abandoned, TimedOut, Failed };

    virtual ~LogLock() = default;
    virtual WaitResult wait(std::chrono::milliseconds timeout) = 0;
    virtual void release() = 0;
};

// Holds a LogLock for one scope, when the wait got it.
class CrossProcessLock {
public:
    CrossProcessLock(LogLock& toHold, std::chrono::milliseconds timeout) : lock(toHold) {
        const LogLock::WaitResult result = lock.wait(timeout);
        held = result == LogLock::WaitResult::Acquired || result == LogLock::WaitResult::Abandoned;
    }
    ~CrossProcessLock() {
        if (held) lock.release();
    }
    CrossProcessLock(const CrossProcessLock&) = delete;
    CrossProcessLock& operator=(const CrossProcessLock&) = delete;

    bool ownsLock() const { return held; }

private:
    LogLock& lock;
    bool held;
};

class LogEnv {
public:
    virtual ~LogEnv() = default;

    // Files and folders. Every open refuses a symbolic link as the last path
    // element; files are created 0600, folders 0700; a file opened for
    // writing must be a regular file of this process's user. A failed open
    // gives a descriptor that is not valid.
    virtual PathFacts inspect(const std::u16string& path) = 0;
    // True for an existing folder (a link to a folder counts).
    virtual bool isFolder(const std::u16string& path) = 0;
    // True when created or when something of that name exists.
    virtual bool createFolder(const std::u16string& path) = 0;
    // Never blocks on a FIFO.
    virtual trellis::UniqueFd openForReading(const std::u16string& path) = 0;
    // Writes go to the end of the file.
    virtual trellis::UniqueFd openExistingForAppending(const std::u16string& path) = 0;
    // Fails when the file exists.
    virtual trellis::UniqueFd createNewForAppending(const std::u16string& path) = 0;
    // Opens an existing file emptied; not valid when it is missing.
    virtual trellis::UniqueFd openExistingEmptied(const std::u16string& path) = 0;
    // Bytes read or written by one call; -1 on error.
    virtual int64_t read(const trellis::UniqueFd& file, void* buffer, std::size_t size) = 0;
    virtual int64_t write(const trellis::UniqueFd& file, const void* data, std::size_t size) = 0;
    // On failure `size` is untouched.
    virtual bool sizeOf(const trellis::UniqueFd& file, int64_t& size) = 0;
    // The file position; on failure `offset` is untouched.
    virtual bool position(const trellis::UniqueFd& file, int64_t& offset) = 0;
    virtual bool truncateTo(const trellis::UniqueFd& file, int64_t size) = 0;
    // Fails when `to` exists.
    virtual bool rename(const std::u16string& from, const std::u16string& to) = 0;
    // Moves `from` to `to` in one step, in place of a file (or link) there.
    virtual bool replace(const std::u16string& from, const std::u16string& to) = 0;
    // The delete with the immutable-flag retry; true when the file is gone.
    virtual bool removeFile(const std::u16string& path) = 0;
    // Names in `folder` matching the shell pattern, ignoring case; "." and
    // ".." included when they match.
    virtual std::vector<std::u16string> listFolder(const std::u16string& folder,
                                                   const std::u16string& pattern) = 0;

    // At most `maxBytes` from the start of the regular file at the UTF-8
    // `path` (os-release, the stored language preference), links followed.
    // False, `out` untouched, when it cannot be opened, is no regular file
    // (a FIFO would block) or a read fails.
    virtual bool readFileHead(const std::string& path, std::size_t maxBytes, std::string& out) = 0;

    // The wall clock, milliseconds since the Unix epoch.
    virtual int64_t nowMilliseconds() = 0;
    // `seconds` since the epoch as local calendar time; false, `out`
    // untouched, when it cannot be converted.
    virtual bool localTime(int64_t seconds, std::tm& out) = 0;

    // The environment variable `name`; false, `value` untouched, when unset.
    virtual bool environmentValue(const char* name, std::string& value) = 0;
    // The kernel's name and release (uname); false, both untouched, on failure.
    virtual bool kernelNames(std::string& name, std::string& release) = 0;

    // The cross-process lock that guards the log file at `logPath` for this
    // user's processes that write it; null when it cannot be had, and `why`
    // then names the lock and says why.
    virtual std::unique_ptr<LogLock> openLock(const std::u16string& logPath, std::string& why) = 0;

    // Tells whoever runs the process, on standard error: one line of text
    // (without its line end), written whole.
    virtual void tellOperator(const std::string& line) = 0;

    // Whole seconds of nowMilliseconds.
    int64_t nowSeconds() { return nowMilliseconds() / 1000; }
};

// The process's one PosixLogEnv.
LogEnv& systemLogEnv();

}  // namespace brio
