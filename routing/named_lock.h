// NamedLock: the lock of one route table, a recursive section with a name
// that is only kept. NamedLockGuard enters a NamedLock for one scope; the
// router holds one around every operation on the table the lock guards.
#pragma once

#include <mutex>
#include <string>
#include <utility>

#include "util/thread_annotations.h"

namespace trellis {

class CAPABILITY("NamedLock") NamedLock {
public:
    explicit NamedLock(std::u16string name) : name(std::move(name)) {}
    NamedLock(const NamedLock&) = delete;
    NamedLock& operator=(const NamedLock&) = delete;

    std::u16string name;
    // The owning thread may enter it again, as a critical section allows.
    std::recursive_mutex section;
};

// Enters `lock.section` on construction and leaves it on destruction.
class SCOPED_CAPABILITY NamedLockGuard {
public:
    // The analysis sees the acquisition through the annotations; the body
    // works on the section, which it cannot follow.
    explicit NamedLockGuard(NamedLock& lock) ACQUIRE(lock) NO_THREAD_SAFETY_ANALYSIS
        : entered(lock.section) {}
    ~NamedLockGuard() RELEASE() NO_THREAD_SAFETY_ANALYSIS {}

    NamedLockGuard(const NamedLockGuard&) = delete;
    NamedLockGuard& operator=(const NamedLockGuard&) = delete;

private:
    std::lock_guard<std::recursive_mutex> entered;
};

}  // namespace trellis
