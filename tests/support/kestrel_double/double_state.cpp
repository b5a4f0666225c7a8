// The double's state: recording, answers, callback lifetime.
#include "tests/support/kestrel_double/double_state.h"

#include <unistd.h>

namespace trellis::test {
namespace {

// Deliveries running on this thread, so that a callback that closes the
// library does not wait for itself.
thread_local int deliveriesOnThisThread = 0;

// Holds what one loaded double knows and runs the callback for it. Entry points record calls and
// read answers here, and every delivery goes through deliverThrough(), which counts itself in
// inFlight while the callback runs outside the lock. close() relies on that count: it first
// withdraws the live callback, then waits for deliveries on other threads. The per-thread count
// lets a callback close the library from within its own delivery.
template <typename Char>
const Char* pointerTo(const std::optional<std::basic_string<Char>>& text) {
    return text ? text->c_str() : nullptr;
}

}  // namespace

// Must run on the thread that made the call, since it stores the id of the current thread.
RecordedCall RecordedCall::now(int32_t kind) {
    RecordedCall call;
    call.kind = kind;
    call.threadId = static_cast<uint64_t>(gettid());
    return call;
}

// The pointers borrow from this record, so the view is valid only while the record exists
// unchanged.
KestrelDoubleCall RecordedCall::view() const {
    KestrelDoubleCall out{};
    out.kind = kind;
    out.threadId = threadId;
    out.log = log;
    out.applicationID = pointerTo(applicationID);
    out.callback = callback;
    out.messageGiven = messageGiven ? 1 : 0;
    const KestrelMessage sent = message.view();
    out.messageName = sent.messageName;
    out.payload = sent.payload;
    out.peerAppID = sent.peerAppID;
    out.peerAppVersion = sent.peerAppVersion;
    out.skipServiceForward = sent.skipServiceForward;
    out.specifier = pointerTo(specifier);
    out.focusGiven = focusGiven ? 1 : 0;
    out.focus = focus;
    out.commandLine = pointerTo(commandLine);
    out.bufferGiven = bufferGiven ? 1 : 0;
    out.capacityGiven = capacityGiven ? 1 : 0;
    out.capacity = capacity;
    out.routeSource = routeSource;
    return out;
}

// A peer's own result wins over the general one. With sendResult 0 and "a" mapped to 7, "a" gives
// 7, while "b" and null give 0.
int32_t Answers::sendResultFor(const char* peerAppID) const {
    if (peerAppID != nullptr) {
        const auto found = sendResultByPeer.find(peerAppID);
        if (found != sendResultByPeer.end()) return found->second;
    }
    return sendResult;
}

DoubleState& DoubleState::instance() {
    static DoubleState state;
    return state;
}

void DoubleState::record(RecordedCall call) {
    const std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(std::move(call));
}

void DoubleState::clearCalls() {
    const std::lock_guard<std::mutex> lock(mutex);
    calls.clear();
}

std::size_t DoubleState::callCount() const {
    const std::lock_guard<std::mutex> lock(mutex);
    return calls.size();
}

// Holds the mutex for the whole visit, so no call is added or cleared midway. The visitor must not
// call a function that locks it again, as std::mutex is not recursive.
void DoubleState::visitCalls(KestrelDoubleCallVisitor visitor, void* context) const {
    if (visitor == nullptr) return;
    const std::lock_guard<std::mutex> lock(mutex);
    for (const RecordedCall& call : calls) {
        const KestrelDoubleCall view = call.view();
        visitor(&view, context);
    }
}

// Returns a copy, so callers read a consistent set of answers after the lock is gone.
Answers DoubleState::answers() const {
    const std::lock_guard<std::mutex> lock(mutex);
    return current;
}

void DoubleState::registerCallback(HostLogFn logFn, KestrelCallback callback, bool live) {
    const std::lock_guard<std::mutex> lock(mutex);
    log = logFn;
    savedCallback = callback;
    // A failed initialisation also withdraws any earlier live callback, while savedCallback is
    // kept for deliverSaved().
    liveCallback = live ? callback : nullptr;
}

void DoubleState::close() {
    {
        const std::lock_guard<std::mutex> lock(mutex);
        // Comes first, so that no new live delivery can begin while the later steps wait for the
        // old ones.
        liveCallback = nullptr;
    }
    // Called without the mutex: the delivery thread needs it to finish its current delivery, so
    // joining with it held would deadlock. This happens whatever closeWaits says.
    deliveryThread.stop();
    std::unique_lock<std::mutex> lock(mutex);
    if (closeWaits) waitForOtherDeliveries(lock);
}

void DoubleState::setDeliveryOnSend(std::string peerAppID, OwnedMessage message) {
    const std::lock_guard<std::mutex> lock(mutex);
    deliveryOnSend.emplace(std::move(peerAppID), std::move(message));
}

std::optional<OwnedMessage> DoubleState::takeDeliveryOnSend(const char* peerAppID) {
    const std::lock_guard<std::mutex> lock(mutex);
    if (!deliveryOnSend || peerAppID == nullptr || deliveryOnSend->first != peerAppID)
        return std::nullopt;
    std::optional<OwnedMessage> message(std::move(deliveryOnSend->second));
    // Emptied before the caller delivers the message, so a callback that sends to the same peer
    // again does not trigger it a second time.
    deliveryOnSend.reset();
    return message;
}

void DoubleState::setCloseWaits(bool waits) {
    const std::lock_guard<std::mutex> lock(mutex);
    closeWaits = waits;
}

void DoubleState::reset() {
    // Makes close() wait even if a test had turned waiting off, and restores the default.
    setCloseWaits(true);
    close();
    // Clearing follows close(), so calls recorded by callbacks that were still running are dropped
    // too.
    const std::lock_guard<std::mutex> lock(mutex);
    deliveryOnSend.reset();
    calls.clear();
    current = Answers{};
    log = nullptr;
    savedCallback = nullptr;
}

void DoubleState::waitForOtherDeliveries(std::unique_lock<std::mutex>& lock) {
    // Deliveries on this thread cannot end while it waits here, so they are allowed for. A
    // callback that closes during its own delivery has 1 <= 1 and goes on; with one more delivery
    // on another thread, 2 <= 1 fails until that one ends.
    deliveryEnded.wait(lock, [&] { return inFlight <= deliveriesOnThisThread; });
}

bool DoubleState::hasLiveCallback() const {
    const std::lock_guard<std::mutex> lock(mutex);
    return liveCallback != nullptr;
}

std::optional<int32_t> DoubleState::deliverLive(const OwnedMessage* message) {
    return deliverThrough(&DoubleState::liveCallback, message);
}

std::optional<int32_t> DoubleState::deliverSaved(const OwnedMessage* message) {
    return deliverThrough(&DoubleState::savedCallback, message);
}

std::optional<int32_t> DoubleState::deliverThrough(KestrelCallback DoubleState::*which,
                                                   const OwnedMessage* message) {
    KestrelCallback callback = nullptr;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        callback = this->*which;
        if (callback == nullptr) return std::nullopt;
        // Counted under the same lock that read the pointer. Otherwise close() could find inFlight
        // at 0 between the two and return just before the callback runs.
        ++inFlight;
    }
    ++deliveriesOnThisThread;
    // The record and its texts live only for the call, as a library's do.
    const OwnedMessage copy = message != nullptr ? *message : OwnedMessage{};
    KestrelMessage record = copy.view();
    const int32_t result = callback(message != nullptr ? &record : nullptr);
    --deliveriesOnThisThread;
    const std::lock_guard<std::mutex> lock(mutex);
    --inFlight;
    deliveryEnded.notify_all();
    return result;
}

HostLogFn DoubleState::logFunction() const {
    const std::lock_guard<std::mutex> lock(mutex);
    return log;
}

}  // namespace trellis::test
