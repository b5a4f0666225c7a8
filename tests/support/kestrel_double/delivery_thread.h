// DeliveryThread: the double's own thread that delivers a list of messages
// through a delivery function, as a messaging library calls back on a thread
// of its choosing. One at a time; start, wait and stop from any thread. Its
// counters are guarded by its own mutex, never held while delivering.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "tests/support/kestrel_double/kestrel_double_control.h"
#include "tests/support/kestrel_double/owned_message.h"

namespace trellis::test {

class DeliveryThread {
public:
    // Delivers one message; nullopt when there is no callback to call, which
    // ends the thread.
    using DeliverFn = std::function<std::optional<int32_t>(const OwnedMessage&)>;

    DeliveryThread() = default;
    ~DeliveryThread();
    DeliveryThread(const DeliveryThread&) = delete;
    DeliveryThread& operator=(const DeliveryThread&) = delete;

    // Delivers `messages` in order, `rounds` times (0: until stopped). False
    // for an empty list or while a thread runs.
    bool start(std::vector<OwnedMessage> messages, uint64_t rounds, DeliverFn deliver);

    // Blocks until `count` deliveries were made or the thread ended.
    uint64_t waitForDeliveries(uint64_t count);

    // Blocks until the thread ends by itself, then joins it.
    void waitForEnd();

    // Ends the thread after its current delivery and joins it. Called on the
    // thread itself (a callback closing the library), it only asks the thread
    // to end; the next start, wait, stop or the destructor joins it.
    void stop();

    KestrelDoubleDeliveryStats stats() const;

private:
    void run(std::vector<OwnedMessage> messages, uint64_t rounds, DeliverFn deliver);
    void countDelivery(int32_t result);
    void join();

    std::thread thread;  // started and joined under controlMutex
    std::mutex controlMutex;
    std::atomic<bool> stopRequested{false};

    mutable std::mutex statsMutex;
    std::condition_variable statsChanged;
    KestrelDoubleDeliveryStats counters{};  // guarded by statsMutex
};

}  // namespace trellis::test
