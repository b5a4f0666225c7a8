// The double's delivery thread.
#include "tests/support/kestrel_double/delivery_thread.h"

#include <unistd.h>

#include <system_error>

namespace trellis::test {
namespace {

// Set on the delivery thread, so that a callback that stops it does not wait
// for itself.
thread_local bool onDeliveryThread = false;

}  // namespace

// Runs a list of messages through a delivery function on one background thread and counts the
// results. start() launches run(), which reports each result to countDelivery(); waiters sleep on
// statsChanged until the counters satisfy them. controlMutex serialises starting and joining,
// while statsMutex guards the counters and is released during a delivery, so a callback may read
// them or ask for a stop.
DeliveryThread::~DeliveryThread() { stop(); }

bool DeliveryThread::start(std::vector<OwnedMessage> messages, uint64_t rounds, DeliverFn deliver) {
    if (messages.empty()) return false;
    const std::lock_guard<std::mutex> control(controlMutex);
    {
        const std::lock_guard<std::mutex> lock(statsMutex);
        if (counters.running) return false;
        counters = KestrelDoubleDeliveryStats{};
        // Set before the thread exists, so a wait right after start() does not take the run for
        // ended.
        counters.running = 1;
    }
    // A run that ended by itself is still joinable, and assigning over a joinable std::thread
    // terminates the process.
    join();
    stopRequested = false;
    try {
        thread = std::thread(&DeliveryThread::run, this, std::move(messages), rounds,
                             std::move(deliver));
    } catch (const std::system_error&) {
        const std::lock_guard<std::mutex> lock(statsMutex);
        counters.running = 0;
        return false;
    }
    return true;
}

void DeliveryThread::run(std::vector<OwnedMessage> messages, uint64_t rounds, DeliverFn deliver) {
    onDeliveryThread = true;
    {
        const std::lock_guard<std::mutex> lock(statsMutex);
        counters.threadId = static_cast<uint64_t>(gettid());
    }
    bool completed = true;
    // With 2 messages and 3 rounds this makes 6 deliveries. A stop during the fourth is seen
    // before the fifth: delivered stays 4 and finished is 0. A stop during the sixth comes too
    // late to be seen, so finished is 1.
    for (uint64_t round = 0; completed && (rounds == 0 || round < rounds); ++round) {
        for (const OwnedMessage& message : messages) {
            if (stopRequested) {
                completed = false;
                break;
            }
            const std::optional<int32_t> result = deliver(message);
            if (!result) {
                completed = false;
                break;
            }
            countDelivery(*result);
        }
    }
    const std::lock_guard<std::mutex> lock(statsMutex);
    counters.running = 0;
    counters.finished = completed ? 1 : 0;
    statsChanged.notify_all();
}

void DeliveryThread::countDelivery(int32_t result) {
    const std::lock_guard<std::mutex> lock(statsMutex);
    ++counters.delivered;
    if (result == 0) {
        ++counters.zeroResults;
    } else {
        ++counters.nonZeroResults;
    }
    counters.lastResult = result;
    statsChanged.notify_all();
}

uint64_t DeliveryThread::waitForDeliveries(uint64_t count) {
    std::unique_lock<std::mutex> lock(statsMutex);
    // Can return less than `count`: waiting for 10 in a run of 6 returns 6 once running drops to
    // 0.
    statsChanged.wait(lock, [&] { return counters.delivered >= count || !counters.running; });
    return counters.delivered;
}

void DeliveryThread::waitForEnd() {
    if (onDeliveryThread) return;
    {
        // Waits without controlMutex, so that another thread's stop() can take it and end a run
        // that has no round limit.
        std::unique_lock<std::mutex> lock(statsMutex);
        statsChanged.wait(lock, [&] { return !counters.running; });
    }
    const std::lock_guard<std::mutex> control(controlMutex);
    join();
}

void DeliveryThread::stop() {
    // Set before taking any lock, so the run sees it even while another thread holds controlMutex.
    stopRequested = true;
    if (onDeliveryThread) return;
    const std::lock_guard<std::mutex> control(controlMutex);
    join();
}

void DeliveryThread::join() {
    if (thread.joinable()) thread.join();
}

KestrelDoubleDeliveryStats DeliveryThread::stats() const {
    const std::lock_guard<std::mutex> lock(statsMutex);
    return counters;
}

}  // namespace trellis::test
