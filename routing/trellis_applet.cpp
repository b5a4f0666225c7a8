// The applet singleton's life: creation from the start-up document, the
// messaging library's callback, and the ordered tear-down.
//
// The messaging library may call back on its own thread while finalize runs
// on the host's. The instance reference and the created flag are atomic; each
// callback (and each call of the route source) counts itself in and out, and
// destroy() clears the flag, stops the library, then waits until no callback
// of another thread is inside before it frees what those callbacks use.
#include "routing/trellis_applet.h"

#include <atomic>
#include <new>
#include <thread>

#include "entry/applet_core_interface.h"
#include "entry/command_envelope.h"
#include "ipc/kestrel_wrapper_interface.h"
#include "routing/message_router.h"
#include "util/log_channel.h"
#include "xml/xml_parser.h"

namespace trellis {
namespace {

constexpr const char16_t* kCategory = u"TrellisApplet";

std::atomic<TrellisApplet*> instanceReference{nullptr};
std::atomic<bool> instanceCreated{false};
std::atomic<int> callbacksInside{0};
thread_local int callbacksInsideThisThread = 0;

// Counts one callback in for its whole duration.
class CallbackScope {
public:
    CallbackScope() {
        callbacksInside.fetch_add(1);
        ++callbacksInsideThisThread;
    }
    ~CallbackScope() {
        --callbacksInsideThisThread;
        callbacksInside.fetch_sub(1);
    }
    CallbackScope(const CallbackScope&) = delete;
    CallbackScope& operator=(const CallbackScope&) = delete;
};

void waitForCallbacksOfOtherThreads() {
    while (callbacksInside.load() > callbacksInsideThisThread) std::this_thread::yield();
}

}  // namespace

// The router is made last, with the parts it sends through; the records of
// a part that could not be made keep their order (router, then binding).
TrellisApplet::TrellisApplet() {
    instanceCreated.store(true);
    hostInterface.reset(new (std::nothrow) veltrix::Trellis::AppletCoreInterface());
    ipc.reset(new (std::nothrow) KestrelWrapperInterface());
    router.reset(new (std::nothrow) MessageRouter({hostInterface.get(), ipc.get(), &identity}));
    if (!router) {
        hostLog(LogLevel::Error, kCategory, u"Could not allocate memory for MessageRouter!");
    }
    if (!ipc) {
        hostLog(LogLevel::Error, kCategory,
                u"Could not allocate memory for KestrelWrapperInterface!");
    }
}

TrellisApplet::~TrellisApplet() = default;

TrellisApplet* TrellisApplet::getInstance(const std::u16string& startupDocument) {
    if (instanceCreated.load()) {
        if (TrellisApplet* existing = instanceReference.load()) return existing;
    }
    TrellisApplet* created = new (std::nothrow) TrellisApplet();
    if (created == nullptr) {
        hostLog(LogLevel::Error, kCategory, u"Unable to allocate Trellis singleton object!");
        return nullptr;
    }
    created->readIdentity(startupDocument);
    instanceReference.store(created);
    return created;
}

void TrellisApplet::readIdentity(const std::u16string& startupDocument) {
    XMLParser parser;
    if (!parser.initWithXMLString(startupDocument)) return;
    parser.stringValueForXQuery(kStartupApplicationIDQuery, identity.applicationID);
    std::u16string serviceText;
    parser.stringValueForXQuery(kStartupIsServiceInstanceQuery, serviceText);
    identity.serviceInstance = isExactlyOne(serviceText);
}

TrellisApplet* TrellisApplet::instance() { return instanceReference.load(); }

void TrellisApplet::destroy() {
    TrellisApplet* applet = instanceReference.load();
    if (!instanceCreated.load() || applet == nullptr) return;
    instanceCreated.store(false);

    if (applet->ipc) applet->ipc->closeLibrary();
    waitForCallbacksOfOtherThreads();
    if (applet->ipc) applet->ipc->unload();
    applet->ipc.reset();
    applet->router.reset();
    applet->hostInterface.reset();

    instanceReference.store(nullptr);
    delete applet;
}

int32_t TrellisApplet::onKestrelMessage(KestrelMessage* message) {
    CallbackScope scope;
    if (!instanceCreated.load()) return 1;
    TrellisApplet* applet = instanceReference.load();
    if (applet == nullptr || !applet->router || message == nullptr) return 1;
    return applet->router->handleMsgFromKestrel(message);
}

int32_t TrellisApplet::writeRouteTables(const KestrelRouteSink* sink) {
    CallbackScope scope;
    if (!instanceCreated.load()) return 1;
    TrellisApplet* applet = instanceReference.load();
    if (applet == nullptr || !applet->router || sink == nullptr || sink->messageType == nullptr ||
        sink->hostApplet == nullptr || sink->application == nullptr) {
        return 1;
    }
    applet->router->routeTables().writeRoutes(*sink);
    return 0;
}

}  // namespace trellis
