// DoubleState: everything the messaging-library double holds, one per loaded
// copy: the recorded calls, the configured answers, the registered callback
// and the delivery thread. The entry points and the control API both work on
// it. `mutex` guards calls, answers, the callbacks and inFlight; it is never
// held while a callback or the log function runs.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/kestrel_double/delivery_thread.h"
#include "tests/support/kestrel_double/kestrel_double_control.h"
#include "tests/support/kestrel_double/owned_message.h"

namespace trellis::test {

// One call to an entry point with its arguments copied.
struct RecordedCall {
    int32_t kind = 0;
    uint64_t threadId = 0;
    HostLogFn log = nullptr;
    std::optional<std::string> applicationID;
    KestrelCallback callback = nullptr;
    bool messageGiven = false;
    OwnedMessage message;
    std::optional<std::string> specifier;
    bool focusGiven = false;
    uint8_t focus = 0;
    std::optional<std::string> commandLine;
    bool bufferGiven = false;
    bool capacityGiven = false;
    int32_t capacity = 0;
    KestrelRouteSourceFn routeSource = nullptr;

    // A record of `kind` made on the calling thread.
    static RecordedCall now(int32_t kind);
    KestrelDoubleCall view() const;
};

struct Answers {
    int32_t initializeResult = 0;
    int32_t sendResult = 0;
    std::map<std::string, int32_t> sendResultByPeer;
    uint8_t installed = 0;
    uint8_t running = 0;
    uint8_t launched = 0;
    int32_t appPathLen = 0;
    int32_t appPathMode = KESTREL_DOUBLE_PATH_WRITE;
    std::u16string appPath;
    int32_t processId = 0;

    int32_t sendResultFor(const char* peerAppID) const;
};

class DoubleState {
public:
    static DoubleState& instance();

    void record(RecordedCall call);
    void clearCalls();
    std::size_t callCount() const;
    void visitCalls(KestrelDoubleCallVisitor visitor, void* context) const;

    Answers answers() const;
    template <typename Change>
    void configure(Change change) {
        const std::lock_guard<std::mutex> lock(mutex);
        change(current);
    }

    // initializeKestrel: keeps `log` and `callback`; the callback is live
    // (deliveries reach it) only when the initialisation succeeded.
    void registerCallback(HostLogFn log, KestrelCallback callback, bool live);
    // closeKestrel: no callback runs once this returns (except through
    // deliverSaved), unless closing was told not to wait for deliveries in
    // flight on other threads.
    void close();
    void setCloseWaits(bool waits);
    // The message that the next sendMessage to `peerAppID` delivers, once.
    void setDeliveryOnSend(std::string peerAppID, OwnedMessage message);
    std::optional<OwnedMessage> takeDeliveryOnSend(const char* peerAppID);
    void reset();

    bool hasLiveCallback() const;
    // nullopt without a callback to call; a null `message` delivers a null record.
    std::optional<int32_t> deliverLive(const OwnedMessage* message);
    std::optional<int32_t> deliverSaved(const OwnedMessage* message);
    HostLogFn logFunction() const;

    DeliveryThread& delivery() { return deliveryThread; }

private:
    std::optional<int32_t> deliverThrough(KestrelCallback DoubleState::*which,
                                          const OwnedMessage* message);
    void waitForOtherDeliveries(std::unique_lock<std::mutex>& lock);

    mutable std::mutex mutex;
    std::condition_variable deliveryEnded;
    std::vector<RecordedCall> calls;
    Answers current;
    HostLogFn log = nullptr;
    KestrelCallback liveCallback = nullptr;
    KestrelCallback savedCallback = nullptr;
    int inFlight = 0;
    bool closeWaits = true;
    std::optional<std::pair<std::string, OwnedMessage>> deliveryOnSend;
    // Declared last: destroyed (stopped and joined) first when the copy unloads.
    DeliveryThread deliveryThread;
};

}  // namespace trellis::test
