// The connection lock and its hand-over to waiting threads.
#include "kestrel/connection_lock.h"

namespace kestrel {
namespace {

// About 10 µs: longer than the endpoint's thread holds the lock between the
// end of a callback and its next wait, much shorter than a sleep and wake-up.
constexpr int kSpins = 256;

void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

}  // namespace

// A thread woken by the callback (a host's reply, say) usually asks for the
// lock while the endpoint's thread still finishes that message: a short spin
// takes it without a futex wait and wake-up.
void ConnectionLock::lock() {
    for (int i = 0; i < kSpins; ++i) {
        if (mutex.try_lock()) return;
        relax();
    }
    waiting.fetch_add(1, std::memory_order_relaxed);
    mutex.lock();
    waiting.fetch_sub(1, std::memory_order_relaxed);
}

void ConnectionLock::unlock() {
    const bool nobodyWaits = waiting.load(std::memory_order_relaxed) == 0;
    mutex.unlock();
    if (nobodyWaits) allPassed.notify_one();
}

void ConnectionLock::letWaitingThreadsIn() {
    if (waiting.load(std::memory_order_relaxed) == 0) return;
    std::unique_lock<std::mutex> held(mutex, std::adopt_lock);
    allPassed.wait(held, [this] { return waiting.load(std::memory_order_relaxed) == 0; });
    held.release();
}

}  // namespace kestrel
