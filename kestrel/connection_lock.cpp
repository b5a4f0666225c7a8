// The connection lock and its hand-over to waiting threads.
#include "kestrel/connection_lock.h"

#include <sched.h>
#include <time.h>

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

// The allowed CPUs are asked of the kernel again after this long: the call
// costs as much as a short spin, and a thread's affinity rarely changes.
constexpr int64_t kAllowedCpusMaxAgeMs = 100;

int64_t coarseNowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

}  // namespace

// A spin only helps while the holder runs on another CPU at the same time.
// It cannot when the holder took the lock on the CPU this thread runs on
// (the holder was put aside for this thread), nor when this thread may run
// on one CPU only: the holder, pinned as it is in every usual set-up, then
// waits for that CPU too, and each spin only delays it.
bool ConnectionLock::spinningCanHelp() {
    const int here = sched_getcpu();
    if (here >= 0 && here == holderCpu.load(std::memory_order_relaxed)) return false;
    const int64_t now = coarseNowMs();
    int cpus = allowedCpus.load(std::memory_order_relaxed);
    if (cpus == 0 ||
        now - allowedCheckedMs.load(std::memory_order_relaxed) > kAllowedCpusMaxAgeMs) {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        cpus = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 2;
        allowedCpus.store(cpus, std::memory_order_relaxed);
        allowedCheckedMs.store(now, std::memory_order_relaxed);
    }
    return cpus > 1;
}

// A thread woken by the callback (a host's reply, say) usually asks for the
// lock while the endpoint's thread still finishes that message: on another
// CPU a short spin takes it without a futex wait and wake-up.
void ConnectionLock::lock() {
    if (!mutex.try_lock()) {
        bool taken = false;
        if (spinningCanHelp()) {
            for (int i = 0; i < kSpins && !taken; ++i) {
                relax();
                taken = mutex.try_lock();
            }
        }
        if (!taken) {
            waiting.fetch_add(1, std::memory_order_relaxed);
            mutex.lock();
            waiting.fetch_sub(1, std::memory_order_relaxed);
        }
    }
    noteHolder();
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
    noteHolder();
}

void ConnectionLock::noteHolder() { holderCpu.store(sched_getcpu(), std::memory_order_relaxed); }

}  // namespace kestrel
