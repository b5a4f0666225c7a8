// Compiled by clang with -Wthread-safety and -verify (tests/util/CMakeLists.txt):
// every misuse of util/mutex.h's locks below must draw exactly the warning
// its comment expects, and the right uses none, so annotations that stopped
// reaching the compiler fail the test. Not linked into anything.
#include <chrono>

#include "util/mutex.h"

namespace {

struct Guarded {
    trellis::Mutex mutex;
    trellis::CondVar changed;
    int value GUARDED_BY(mutex) = 0;

    void bump() REQUIRES(mutex) { ++value; }
};

struct Recursive {
    trellis::RecursiveMutex section;
    int count GUARDED_BY(section) = 0;
};

void rightUses(Guarded& g, Recursive& r) {
    {
        const trellis::MutexLock lock(g.mutex);
        g.bump();
        while (g.value == 0) g.changed.wait(g.mutex);
        { const trellis::ScopedUnlock<trellis::Mutex> released(g.mutex); }
        g.changed.waitUntil(g.mutex, std::chrono::steady_clock::now());
        g.value = 1;
    }
    if (g.mutex.tryLock()) {
        g.value = 2;
        g.mutex.unlock();
    }
    const trellis::RecursiveMutexLock entered(r.section);
    ++r.count;
}

// -verify matches each expectation to its line: the layout below stays as written.
// clang-format off
void misuses(Guarded& g, Recursive& r) {
    g.value = 1;  // expected-warning {{writing variable 'value' requires holding mutex 'g.mutex' exclusively}}
    g.bump();  // expected-warning {{calling function 'bump' requires holding mutex 'g.mutex' exclusively}}
    g.changed.wait(g.mutex);  // expected-warning {{calling function 'wait' requires holding mutex 'g.mutex' exclusively}}
    ++r.count;  // expected-warning {{writing variable 'count' requires holding mutex 'r.section' exclusively}}
    {
        const trellis::MutexLock lock(g.mutex);
        const trellis::ScopedUnlock<trellis::Mutex> released(g.mutex);
        g.value = 2;  // expected-warning {{writing variable 'value' requires holding mutex 'g.mutex' exclusively}}
    }
    g.mutex.lock();
}  // expected-warning {{mutex 'g.mutex' is still held at the end of function}}
// expected-note@-2 {{mutex acquired here}}
// clang-format on

}  // namespace
