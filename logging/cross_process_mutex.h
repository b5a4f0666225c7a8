// CrossProcessMutex: the lock that lets several processes of one user append
// to the same log file. A robust, process-shared, recursive pthread mutex in
// the POSIX shared-memory object "/<name>.<uid>" (mode 0600), which excludes
// this process's own threads as much as other processes. CrossProcessLock
// holds it for one scope. A holder is used by one target; the mutex itself
// may be waited on from any thread.
#pragma once

#include <chrono>
#include <string>

namespace brio {

struct SharedLockBlock;

class CrossProcessMutex {
public:
    enum class WaitResult { Acquired, Abandoned, TimedOut, Failed };

    CrossProcessMutex() = default;  // holds no handle
    ~CrossProcessMutex() { close(); }
    CrossProcessMutex(const CrossProcessMutex&) = delete;
    CrossProcessMutex& operator=(const CrossProcessMutex&) = delete;

    // Creates, or opens, the lock of `name` for this user. False, and no
    // handle, when the object belongs to another user, has another mode, a
    // wrong header, or was not initialised within a bounded wait.
    bool open(const std::u16string& name);
    bool hasHandle() const { return block != nullptr; }
    void close();

    // Abandoned: a holder died; the mutex was made consistent and is held.
    WaitResult wait(std::chrono::milliseconds timeout);
    void release();

    // "/" + name + "." + effective user id.
    static std::string objectName(const std::u16string& name);

private:
    SharedLockBlock* block = nullptr;
};

class CrossProcessLock {
public:
    CrossProcessLock(CrossProcessMutex& mutex, std::chrono::milliseconds timeout);
    ~CrossProcessLock();
    CrossProcessLock(const CrossProcessLock&) = delete;
    CrossProcessLock& operator=(const CrossProcessLock&) = delete;

    bool ownsLock() const { return held; }

private:
    CrossProcessMutex& mutex;
    bool held;
};

}  // namespace brio
