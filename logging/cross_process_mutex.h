// CrossProcessMutex: the lock that lets several processes of one user append
// to the same log file, as PosixLogEnv makes it. A robust, process-shared,
// recursive pthread mutex in the small file ".trellis.lock" in the log's own
// folder (mode 0600, this user's, mapped shared), which excludes this
// process's own threads as much as other processes. Only the processes that
// write that log share it, and no other user can make it first, as the folder
// is the user's own. A holder is used by one target; the mutex itself may be
// waited on from any thread. A file cut short or overwritten while it is
// mapped is a broken lock: each wait checks the file first and repairs a
// broken one (one bounded wait of `repairWait`, as open does).
#pragma once

#include <atomic>
#include <chrono>
#include <string>

#include "logging/log_env.h"
#include "util/mutex.h"
#include "util/unique_fd.h"

namespace brio {

struct SharedLockBlock;

class CrossProcessMutex final : public LogLock {
public:
    // The lock file's name in the log's folder. The leading dot keeps it out
    // of the listing that pruning makes (names starting with "trellis").
    static constexpr char FileName[] = ".trellis.lock";

    // Holds no handle. `repairWait` bounds how long open waits before it
    // replaces a lock file with a wrong header.
    explicit CrossProcessMutex(
        std::chrono::milliseconds repairWait = std::chrono::milliseconds(2000))
        : brokenObjectWait(repairWait) {}
    ~CrossProcessMutex() override { close(); }
    CrossProcessMutex(const CrossProcessMutex&) = delete;
    CrossProcessMutex& operator=(const CrossProcessMutex&) = delete;

    // Opens the lock file at `path`, or makes it when it is missing. False,
    // and no handle, when it is a link, no regular file, another user's or of
    // another mode than 0600, or when it could be neither made nor repaired;
    // failure() then says why. A file with a wrong header (never made by
    // this code, or left by an older layout) is replaced after one wait of
    // `repairWait`.
    bool open(const std::string& path);
    bool hasHandle() const { return block != nullptr; }
    void close();
    // Why the last open failed, in a few words ("" after a success).
    const std::string& failure() const { return failureText; }

    // Failed without a handle, and when the lock file is broken (cut short,
    // or a wrong header) and cannot be repaired; a wait with a time-out of 0
    // (a try) does not repair it.
    WaitResult wait(std::chrono::milliseconds timeout) override;
    void release() override;

private:
    bool lockFileIsWhole() const;
    bool repairLockFile();

    std::chrono::milliseconds brokenObjectWait;
    // Set by open and reset by close only; while open, a repair replaces the
    // mapping at the same address and the file under the same descriptor
    // number, so that waits on any thread read both without a lock.
    SharedLockBlock* block = nullptr;
    trellis::UniqueFd file;
    std::string lockPath;
    std::string failureText;
    trellis::Mutex repairing;
    std::atomic<bool> unusable{false};  // a repair failed half-way
};

}  // namespace brio
