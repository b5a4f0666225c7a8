// TrellisApplet: the one object that represents Trellis inside the host
// process, from initialize to finalize. It owns the host-facing message
// manager, the router and the messaging-library binding, and keeps this
// instance's identity from the start-up document.
//
// Threads: created and destroyed on the host's thread. The messaging
// library's thread reaches it only through onKestrelMessage and
// writeRouteTables, which destroy() waits for before it frees the router and
// the manager.
#pragma once

#include <memory>
#include <string>

#include "ipc/answer_buffers.h"
#include "routing/router_collaborators.h"
#include "trellis/kestrel_wrapper.h"
#include "util/own_module.h"

namespace veltrix::Trellis {
class AppletCoreInterface;
}

namespace trellis {

class MessageRouter;
class KestrelWrapperInterface;

class TrellisApplet {
public:
    // The existing instance, or a new one whose identity is read from the
    // start-up document. Null only when creating it failed (logged).
    static TrellisApplet* getInstance(const std::u16string& startupDocument);

    // The current instance, or null.
    static TrellisApplet* instance();

    // Tears the instance down in order (messaging library, router, message
    // manager) when one exists; later calls find no instance.
    static void destroy();

    // The messaging library's callback: hands a delivered message to the
    // router. 1 when nothing is handed on (no instance, no router, a null
    // message, or the instance going away).
    static int32_t onKestrelMessage(KestrelMessage* message);

    // The messaging library's route source: writes the router's tables into
    // `sink` (RouteTables::writeRoutes). 1 when nothing is written (no
    // instance, no router, a null or incomplete sink, or the instance going
    // away); destroy() waits for a call under way, as for the callback.
    static int32_t writeRouteTables(const KestrelRouteSink* sink);

    ~TrellisApplet();
    TrellisApplet(const TrellisApplet&) = delete;
    TrellisApplet& operator=(const TrellisApplet&) = delete;

    std::unique_ptr<veltrix::Trellis::AppletCoreInterface> hostInterface;
    std::unique_ptr<MessageRouter> router;  // given the other two and `identity`
    std::unique_ptr<KestrelWrapperInterface> ipc;
    AppletIdentity identity;  // applicationID and serviceInstance, from the start-up document
    ModuleHandle moduleHandle = nullptr;
    bool shuttingDown = false;   // host's thread only
    AnswerBuffers queryAnswers;  // the path and process-id answers handed out

private:
    TrellisApplet();
    void readIdentity(const std::u16string& startupDocument);
};

}  // namespace trellis
