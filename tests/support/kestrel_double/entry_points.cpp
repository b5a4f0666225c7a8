// The nine entry points of the messaging-library double, with the ABI of
// trellis/kestrel_wrapper.h. Each records its call with copies of its
// arguments, then answers as configured. Built three times: once whole, once
// without getProcessId (KESTREL_DOUBLE_WITHOUT_GET_PROCESS_ID), and once with
// the optional setKestrelRouteSource too (KESTREL_DOUBLE_WITH_ROUTE_SOURCE),
// which only records the source it is given. Any thread.
#include "trellis/kestrel_wrapper.h"

#include <algorithm>
#include <optional>
#include <string>

#include "tests/support/kestrel_double/double_state.h"

namespace {

using trellis::test::Answers;
using trellis::test::DoubleState;
using trellis::test::OwnedMessage;
using trellis::test::RecordedCall;

// Stands in for the messaging library: each entry point notes its arguments in the shared
// DoubleState and then returns the configured answer. Recording comes before answering, so a call
// is visible to tests even while its callback or a close is still running. Initialisation also
// registers the callback, sending may deliver one prepared reply before it returns, and closing
// withdraws the live callback. Null texts are recorded as nullopt, apart from empty ones.
std::optional<std::string> copyText(const char* text) {
    if (text == nullptr) return std::nullopt;
    return std::string(text);
}

// Shared by the queries that take just a specifier. The answer does not depend on the specifier;
// the caller picks its field from the returned copy.
Answers recordQuery(int32_t kind, const char* specifier) {
    RecordedCall call = RecordedCall::now(kind);
    call.specifier = copyText(specifier);
    DoubleState::instance().record(std::move(call));
    return DoubleState::instance().answers();
}

// `capacity` counts char16_t units, not bytes. Zero or less writes nothing, which also keeps units
// - 1 below from wrapping around.
void writeAppPath(const Answers& answers, char16_t* buffer, int32_t capacity) {
    if (buffer == nullptr || capacity <= 0) return;
    const std::u16string& path = answers.appPath;
    const auto units = static_cast<std::size_t>(capacity);
    switch (answers.appPathMode) {
        case KESTREL_DOUBLE_PATH_WRITE: {
            // Leaves one unit for the terminator: capacity 4 with path "abcdef" gives "abc" and
            // the terminator, and capacity 1 gives the terminator alone. Units after the
            // terminator are left untouched.
            const std::size_t written = std::min(path.size(), units - 1);
            std::copy_n(path.begin(), written, buffer);
            buffer[written] = u'\0';
            break;
        }
        case KESTREL_DOUBLE_PATH_FILL_UNTERMINATED:
            // Fills every unit and adds no terminator, to show whether a caller bounds its read:
            // capacity 4 with path "ab" gives "ab##".
            for (std::size_t i = 0; i < units; ++i) buffer[i] = i < path.size() ? path[i] : u'#';
            break;
        // Any other mode leaves the buffer exactly as the caller prepared it.
        default: break;
    }
}

}  // namespace

extern "C" int32_t initializeKestrel(HostLogFn log, const char* applicationID,
                                     KestrelCallback callback) {
    RecordedCall call = RecordedCall::now(KESTREL_DOUBLE_INITIALIZE);
    call.log = log;
    call.applicationID = copyText(applicationID);
    call.callback = callback;
    DoubleState& state = DoubleState::instance();
    state.record(std::move(call));
    const int32_t result = state.answers().initializeResult;
    // Registers even when the answer is a failure, but then not as live: with a configured result
    // of 5, deliverLive() finds no callback while deliverSaved() still does.
    state.registerCallback(log, callback, result == 0);
    return result;
}

extern "C" void closeKestrel(void) {
    DoubleState& state = DoubleState::instance();
    // Recorded before closing, because close() can block until other threads' deliveries end.
    state.record(RecordedCall::now(KESTREL_DOUBLE_CLOSE));
    state.close();
}

extern "C" int32_t sendMessage(KestrelMessage* message) {
    RecordedCall call = RecordedCall::now(KESTREL_DOUBLE_SEND_MESSAGE);
    call.messageGiven = message != nullptr;
    if (message != nullptr) call.message = OwnedMessage::copyOf(*message);
    DoubleState& state = DoubleState::instance();
    state.record(std::move(call));
    const char* peer = message != nullptr ? message->peerAppID : nullptr;
    // The reply runs on the sender's thread, inside the send, so callers see a callback before
    // sendMessage returns. It is used up even when no live callback is there to receive it.
    if (std::optional<OwnedMessage> reply = state.takeDeliveryOnSend(peer))
        state.deliverLive(&*reply);
    // Read after the reply, so a callback that changes the configured result affects this very
    // send.
    return state.answers().sendResultFor(peer);
}

extern "C" uint8_t isAppInstalled(const char* specifier) {
    return recordQuery(KESTREL_DOUBLE_IS_APP_INSTALLED, specifier).installed;
}

extern "C" uint8_t isAppRunning(const char* specifier) {
    return recordQuery(KESTREL_DOUBLE_IS_APP_RUNNING, specifier).running;
}

extern "C" uint8_t launchApp(const char* specifier, uint8_t* focus, const char* commandLine) {
    RecordedCall call = RecordedCall::now(KESTREL_DOUBLE_LAUNCH_APP);
    call.specifier = copyText(specifier);
    call.focusGiven = focus != nullptr;
    // A null pointer is recorded as 0 as well; focusGiven tells it from a pointer to 0.
    call.focus = focus != nullptr ? *focus : 0;
    call.commandLine = copyText(commandLine);
    DoubleState& state = DoubleState::instance();
    state.record(std::move(call));
    return state.answers().launched;
}

extern "C" int32_t getAppPathLen(const char* specifier) {
    return recordQuery(KESTREL_DOUBLE_GET_APP_PATH_LEN, specifier).appPathLen;
}

extern "C" void getAppPath(const char* specifier, char16_t* buffer, int32_t* capacity) {
    RecordedCall call = RecordedCall::now(KESTREL_DOUBLE_GET_APP_PATH);
    call.specifier = copyText(specifier);
    call.bufferGiven = buffer != nullptr;
    call.capacityGiven = capacity != nullptr;
    call.capacity = capacity != nullptr ? *capacity : 0;
    DoubleState& state = DoubleState::instance();
    state.record(std::move(call));
    // Without a capacity the buffer's size is unknown, so nothing is written. *capacity is read
    // but not updated with the written length.
    if (capacity != nullptr) writeAppPath(state.answers(), buffer, *capacity);
}

#ifndef KESTREL_DOUBLE_WITHOUT_GET_PROCESS_ID
extern "C" int32_t getProcessId(const char* specifier) {
    return recordQuery(KESTREL_DOUBLE_GET_PROCESS_ID, specifier).processId;
}
#endif

#ifdef KESTREL_DOUBLE_WITH_ROUTE_SOURCE
// The source is kept nowhere but in the recorded call, so clearing the calls loses it, and the
// double does not call it here.
extern "C" void setKestrelRouteSource(KestrelRouteSourceFn source) {
    RecordedCall call = RecordedCall::now(KESTREL_DOUBLE_SET_ROUTE_SOURCE);
    call.routeSource = source;
    DoubleState::instance().record(std::move(call));
}
#endif
