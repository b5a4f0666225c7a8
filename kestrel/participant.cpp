// The process-wide participant.
#include "kestrel/participant.h"

#include "kestrel/kestrel_log.h"
#include "kestrel/send_result.h"
#include "util/mutex.h"
#include "util/thread_annotations.h"

namespace kestrel {
namespace {

struct Holder {
    trellis::Mutex mutex;  // never held while stopping or sending
    std::shared_ptr<Endpoint> endpoint GUARDED_BY(mutex);
};

Holder& holder() {
    static Holder instance;
    return instance;
}

std::shared_ptr<Endpoint> takeParticipant() {
    Holder& h = holder();
    const trellis::MutexLock lock(h.mutex);
    return std::move(h.endpoint);
}

}  // namespace

int32_t startParticipant(const char* applicationID, KestrelCallback callback) {
    stopParticipant();
    if (applicationID == nullptr) {
        log(trellis::LogLevel::Error, u"KestrelEndpoint", u"initializeKestrel: no application id");
        return 1;
    }
    std::shared_ptr<Endpoint> endpoint = Endpoint::start(applicationID, readSettings(), callback);
    if (!endpoint) return 1;
    Holder& h = holder();
    const trellis::MutexLock lock(h.mutex);
    h.endpoint = std::move(endpoint);
    return 0;
}

void stopParticipant() {
    std::shared_ptr<Endpoint> endpoint = takeParticipant();
    if (endpoint) endpoint->stop();
}

std::shared_ptr<Endpoint> currentParticipant() {
    Holder& h = holder();
    const trellis::MutexLock lock(h.mutex);
    return h.endpoint;
}

int32_t withBus(const Endpoint::BusWork& work, int32_t whenNoBus) {
    constexpr int32_t kGone = INT32_MIN;
    if (std::shared_ptr<Endpoint> endpoint = currentParticipant()) {
        const int32_t result = endpoint->runOnBus(work, kGone);
        if (result != kGone) return result;
    }
    BusPtr bus = openSessionBus(nullptr);
    if (!bus) return whenNoBus;
    return work(bus.get());
}

}  // namespace kestrel
