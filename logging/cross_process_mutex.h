// CrossProcessMutex: the lock that lets several processes of one user append
// to the same log file, as PosixLogEnv makes it. A robust, process-shared,
// recursive pthread mutex in the POSIX shared-memory object "/<name>.<uid>"
// (mode 0600), which excludes this process's own threads as much as other
// processes. A holder is used by one target; the mutex itself may be waited
// on from any thread.
#pragma once

#include <chrono>
#include <string>

#include "logging/log_env.h"

namespace brio {

struct SharedLockBlock;

class CrossProcessMutex final : public LogLock {
public:
    // Holds no handle. `creatorWait` bounds how long open waits for another
    // creator to finish an object.
    explicit CrossProcessMutex(
        std::chrono::milliseconds creatorWait = std::chrono::milliseconds(2000))
        : initialisationWait(creatorWait) {}
    ~CrossProcessMutex() override { close(); }
    CrossProcessMutex(const CrossProcessMutex&) = delete;
    CrossProcessMutex& operator=(const CrossProcessMutex&) = delete;

    // Creates, or opens, the lock of `name` for this user. False, and no
    // handle, when the object belongs to another user, has another mode, a
    // wrong header, or was not initialised within a bounded wait.
    bool open(const std::u16string& name);
    bool hasHandle() const { return block != nullptr; }
    void close();

    // Failed without a handle.
    WaitResult wait(std::chrono::milliseconds timeout) override;
    void release() override;

    // "/" + name + "." + effective user id.
    static std::string objectName(const std::u16string& name);

private:
    std::chrono::milliseconds initialisationWait;
    SharedLockBlock* block = nullptr;
};

}  // namespace brio
