// Resolving the double's control API and copying its recorded calls.
#include "tests/support/kestrel_control.h"

#include <dlfcn.h>

namespace trellis::test {
namespace {

// Looks up a loaded double's control functions by name and turns the calls it recorded into values
// a test can keep. resolve() fills the function pointers one at a time through bind(); calls()
// then runs the double's visitor, whose appendCall() copies each borrowed record into a vector,
// and callsOf() filters that vector by kind. Nothing guards the pointers, so resolve() has to
// finish before other threads use the object. A slot is assigned only after its symbol is found,
// so a failed lookup leaves it as it was.
template <typename Fn>
bool bind(void* library, const char* name, Fn& slot, std::string* missing) {
    // On Linux a null handle means RTLD_DEFAULT, which would search the whole process and could
    // bind to another copy's functions, so null counts as a missing symbol instead.
    void* symbol = library != nullptr ? ::dlsym(library, name) : nullptr;
    if (symbol == nullptr) {
        if (missing != nullptr) *missing = name;
        return false;
    }
    slot = reinterpret_cast<Fn>(symbol);
    return true;
}

// Keeps null apart from empty: a null pointer becomes nullopt, a pointer to an empty text becomes
// an empty string. The length comes from the terminator, so the text must have one.
template <typename Char>
std::optional<std::basic_string<Char>> copyText(const Char* text) {
    if (text == nullptr) return std::nullopt;
    return std::basic_string<Char>(text);
}

// The texts in `call` are pointers into the double's own record and can dangle after the visit, so
// each is copied into a string here. A field added to KestrelDoubleCall has to be added here too,
// or tests see its default.
KestrelCall copyOf(const KestrelDoubleCall& call) {
    KestrelCall copy;
    copy.kind = call.kind;
    copy.threadId = call.threadId;
    copy.log = call.log;
    copy.applicationID = copyText(call.applicationID);
    copy.callback = call.callback;
    copy.messageGiven = call.messageGiven != 0;
    copy.messageName = copyText(call.messageName);
    copy.payload = copyText(call.payload);
    copy.peerAppID = copyText(call.peerAppID);
    copy.peerAppVersion = copyText(call.peerAppVersion);
    copy.skipServiceForward = call.skipServiceForward;
    copy.specifier = copyText(call.specifier);
    copy.focusGiven = call.focusGiven != 0;
    copy.focus = call.focus;
    copy.commandLine = copyText(call.commandLine);
    copy.bufferGiven = call.bufferGiven != 0;
    copy.capacityGiven = call.capacityGiven != 0;
    copy.capacity = call.capacity;
    copy.routeSource = call.routeSource;
    return copy;
}

// Runs inside visitCalls(), while the double holds its mutex; calling another control function
// that takes that mutex from here would deadlock. `context` must be the vector that calls()
// passes.
void appendCall(const KestrelDoubleCall* call, void* context) {
    static_cast<std::vector<KestrelCall>*>(context)->push_back(copyOf(*call));
}

}  // namespace

// The && chain stops at the first failure, so *missing names that one and later slots are not
// tried. isResolved() tests deliveryStats alone, so that bind must stay last.
bool KestrelControl::resolve(void* library, std::string* missing) {
    return bind(library, "kestrelDouble_reset", reset, missing) &&
           bind(library, "kestrelDouble_clearCalls", clearCalls, missing) &&
           bind(library, "kestrelDouble_callCount", callCount, missing) &&
           bind(library, "kestrelDouble_visitCalls", visitCalls, missing) &&
           bind(library, "kestrelDouble_setInitializeResult", setInitializeResult, missing) &&
           bind(library, "kestrelDouble_setSendResult", setSendResult, missing) &&
           bind(library, "kestrelDouble_setSendResultForPeer", setSendResultForPeer, missing) &&
           bind(library, "kestrelDouble_setIsAppInstalled", setIsAppInstalled, missing) &&
           bind(library, "kestrelDouble_setIsAppRunning", setIsAppRunning, missing) &&
           bind(library, "kestrelDouble_setLaunchApp", setLaunchApp, missing) &&
           bind(library, "kestrelDouble_setAppPathLen", setAppPathLen, missing) &&
           bind(library, "kestrelDouble_setAppPath", setAppPath, missing) &&
           bind(library, "kestrelDouble_setProcessId", setProcessId, missing) &&
           bind(library, "kestrelDouble_setCloseWaits", setCloseWaits, missing) &&
           bind(library, "kestrelDouble_deliverOnSendTo", deliverOnSendTo, missing) &&
           bind(library, "kestrelDouble_hasCallback", hasCallback, missing) &&
           bind(library, "kestrelDouble_deliver", deliver, missing) &&
           bind(library, "kestrelDouble_deliverNull", deliverNull, missing) &&
           bind(library, "kestrelDouble_deliverAfterClose", deliverAfterClose, missing) &&
           bind(library, "kestrelDouble_log", log, missing) &&
           bind(library, "kestrelDouble_startDelivery", startDelivery, missing) &&
           bind(library, "kestrelDouble_waitForDeliveries", waitForDeliveries, missing) &&
           bind(library, "kestrelDouble_waitForDeliveryEnd", waitForDeliveryEnd, missing) &&
           bind(library, "kestrelDouble_stopDelivery", stopDelivery, missing) &&
           bind(library, "kestrelDouble_deliveryStats", deliveryStats, missing);
}

std::vector<KestrelCall> KestrelControl::calls() const {
    std::vector<KestrelCall> out;
    // The visit ends before visitCalls returns, so passing the address of a local is fine.
    // Unresolved, the result is an empty list.
    if (visitCalls != nullptr) visitCalls(&appendCall, &out);
    return out;
}

std::vector<KestrelCall> KestrelControl::callsOf(int32_t kind) const {
    std::vector<KestrelCall> out;
    for (KestrelCall& call : calls()) {
        // calls() returned a temporary that lives until the loop ends and belongs to nobody else,
        // so its elements can be moved from.
        if (call.kind == kind) out.push_back(std::move(call));
    }
    return out;
}

}  // namespace trellis::test
