// What the MessageRouter works with, given by its owner (the applet
// singleton) when the router is made: the host-facing message manager, the
// binding to the messaging library, and the applet's identity with its
// service role. None is owned by the router; each may be missing (null), and
// the handlers then answer as they do without that part, logging the
// "Could not get ... instance!" records where the applet or its host
// interface is missing.
#pragma once

#include <string>

namespace veltrix::Trellis {
class AppletCoreInterface;
}

namespace trellis {

class KestrelWrapperInterface;

// The applet's identity as the start-up document gives it.
struct AppletIdentity {
    std::u16string applicationID;
    bool serviceInstance = false;  // this instance keeps the external registrations
};

struct RouterCollaborators {
    veltrix::Trellis::AppletCoreInterface* hostInterface = nullptr;
    KestrelWrapperInterface* ipc = nullptr;
    // Null stands for a missing applet. The applet fills it in after the
    // router exists and before any message arrives; the router only reads it.
    const AppletIdentity* applet = nullptr;
};

}  // namespace trellis
