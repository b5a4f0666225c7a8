// Holds hostLog. Atomic, since the messaging library's thread logs while the
// host's thread may run initialize again.
#include "entry/host_log.h"

#include <atomic>

namespace trellis {
namespace {
std::atomic<HostLogFn> hostLogFn{nullptr};
}

HostLogFn hostLog() { return hostLogFn.load(std::memory_order_acquire); }

void setHostLog(HostLogFn fn) { hostLogFn.store(fn, std::memory_order_release); }

}  // namespace trellis
