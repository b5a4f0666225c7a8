// The control API of the messaging-library double (kestrel_double_control.h):
// thin C functions over DoubleState. Any thread.
#include "tests/support/kestrel_double/kestrel_double_control.h"

#include <vector>

#include "tests/support/kestrel_double/double_state.h"

namespace {

using trellis::test::Answers;
using trellis::test::DoubleState;
using trellis::test::OwnedMessage;

// Exposes the one DoubleState of this loaded copy as C functions that can be found by name.
// Setters change the configured answers under the state's lock, and later entry-point calls read
// them. Deliveries run the registered callback either on the calling thread or, after
// kestrelDouble_startDelivery, on the delivery thread, and both ways go through DoubleState. A
// live delivery needs an earlier initialisation that answered 0 and no close since then.
DoubleState& state() { return DoubleState::instance(); }

// Keeps "no callback was called" apart from whatever the callback returned: a callback result of 0
// comes back as 0, and a missing callback as KESTREL_DOUBLE_NOT_DELIVERED.
int32_t resultOrNotDelivered(const std::optional<int32_t>& result) {
    return result ? *result : KESTREL_DOUBLE_NOT_DELIVERED;
}

}  // namespace

extern "C" {

void kestrelDouble_reset(void) { state().reset(); }

void kestrelDouble_clearCalls(void) { state().clearCalls(); }

size_t kestrelDouble_callCount(void) { return state().callCount(); }

// The visitor runs with the state's mutex held, and each record it gets is valid for that one
// invocation.
void kestrelDouble_visitCalls(KestrelDoubleCallVisitor visitor, void* context) {
    state().visitCalls(visitor, context);
}

// Read at the moment of initialisation, so it must be set before that call; changing it later does
// not make a registered callback live or dead.
void kestrelDouble_setInitializeResult(int32_t result) {
    state().configure([&](Answers& a) { a.initializeResult = result; });
}

void kestrelDouble_setSendResult(int32_t result) {
    state().configure([&](Answers& a) { a.sendResult = result; });
}

void kestrelDouble_setSendResultForPeer(const char* peerAppID, int32_t result) {
    // A null peer cannot be a map key, as a std::string must not be built from null. Setting the
    // same peer again replaces its result.
    if (peerAppID == nullptr) return;
    state().configure([&](Answers& a) { a.sendResultByPeer[peerAppID] = result; });
}

void kestrelDouble_setIsAppInstalled(uint8_t answer) {
    state().configure([&](Answers& a) { a.installed = answer; });
}

void kestrelDouble_setIsAppRunning(uint8_t answer) {
    state().configure([&](Answers& a) { a.running = answer; });
}

void kestrelDouble_setLaunchApp(uint8_t answer) {
    state().configure([&](Answers& a) { a.launched = answer; });
}

void kestrelDouble_setAppPathLen(int32_t length) {
    state().configure([&](Answers& a) { a.appPathLen = length; });
}

void kestrelDouble_setAppPath(int32_t mode, const char16_t* path) {
    // Mode and path change under one lock, so a concurrent getAppPath cannot see the new mode with
    // the old path.
    state().configure([&](Answers& a) {
        a.appPathMode = mode;
        a.appPath = path != nullptr ? path : u"";
    });
}

void kestrelDouble_setProcessId(int32_t id) {
    state().configure([&](Answers& a) { a.processId = id; });
}

void kestrelDouble_setCloseWaits(uint8_t waits) { state().setCloseWaits(waits != 0); }

// Arms a single slot: a second call before the matching send replaces the first message.
void kestrelDouble_deliverOnSendTo(const char* targetAppID, const char16_t* messageName,
                                   const char16_t* payload, const char* peerAppID,
                                   const char* peerAppVersion) {
    state().setDeliveryOnSend(targetAppID != nullptr ? targetAppID : "",
                              OwnedMessage::copyOf(messageName, payload, peerAppID, peerAppVersion,
                                                   0));
}

uint8_t kestrelDouble_hasCallback(void) { return state().hasLiveCallback() ? 1 : 0; }

int32_t kestrelDouble_deliver(const char16_t* messageName, const char16_t* payload,
                              const char* peerAppID, const char* peerAppVersion,
                              uint8_t skipServiceForward) {
    const OwnedMessage message =
        OwnedMessage::copyOf(messageName, payload, peerAppID, peerAppVersion, skipServiceForward);
    return resultOrNotDelivered(state().deliverLive(&message));
}

// Calls the live callback with a null record, unlike kestrelDouble_deliver with null texts, which
// passes a record.
int32_t kestrelDouble_deliverNull(void) {
    return resultOrNotDelivered(state().deliverLive(nullptr));
}

int32_t kestrelDouble_deliverAfterClose(const char16_t* messageName, const char16_t* payload,
                                        const char* peerAppID, const char* peerAppVersion,
                                        uint8_t skipServiceForward) {
    const OwnedMessage message =
        OwnedMessage::copyOf(messageName, payload, peerAppID, peerAppVersion, skipServiceForward);
    // Uses the saved callback, which closing leaves in place and reset clears, so it still reaches
    // a callback whose initialisation failed.
    return resultOrNotDelivered(state().deliverSaved(&message));
}

int32_t kestrelDouble_log(int32_t level, const char16_t* text) {
    const HostLogFn log = state().logFunction();
    if (log == nullptr) return 1;
    // Runs without the state's lock, so the log function may call back into the double. `text` is
    // an argument, not the format, so a percent sign in it is not part of the format string.
    log(level, u"KestrelWrapper", u"KestrelDouble", u"", u"", u"%s", text);
    return 0;
}

int32_t kestrelDouble_startDelivery(const KestrelMessage* messages, size_t count, uint64_t rounds) {
    // Checks the callback up front to report failure at once. It can still be closed later; then
    // deliverLive returns nullopt and the run ends early.
    if (messages == nullptr || count == 0 || !state().hasLiveCallback()) return 1;
    std::vector<OwnedMessage> copies;
    copies.reserve(count);
    for (size_t i = 0; i < count; ++i) copies.push_back(OwnedMessage::copyOf(messages[i]));
    DoubleState* owner = &state();
    const bool started =
        owner->delivery().start(std::move(copies), rounds, [owner](const OwnedMessage& message) {
            return owner->deliverLive(&message);
        });
    return started ? 0 : 1;
}

uint64_t kestrelDouble_waitForDeliveries(uint64_t count) {
    return state().delivery().waitForDeliveries(count);
}

void kestrelDouble_waitForDeliveryEnd(void) { state().delivery().waitForEnd(); }

void kestrelDouble_stopDelivery(void) { state().delivery().stop(); }

void kestrelDouble_deliveryStats(KestrelDoubleDeliveryStats* stats) {
    if (stats != nullptr) *stats = state().delivery().stats();
}

}  // extern "C"
