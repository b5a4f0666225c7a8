// NamedLock: the lock of one route table, a recursive lock with a name that
// is only kept. NamedLockGuard enters a NamedLock for one scope; the router
// holds one around every operation on the table the lock guards.
#pragma once

#include <string>
#include <utility>

#include "util/mutex.h"

namespace trellis {

// The owning thread may enter it again, as a critical section allows.
class NamedLock : public RecursiveMutex {
public:
    explicit NamedLock(std::u16string lockName) : name(std::move(lockName)) {}

    std::u16string name;
};

using NamedLockGuard = LockGuard<NamedLock>;

}  // namespace trellis
