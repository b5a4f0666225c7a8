// Holds the utility classes' log function.
#include "util/utility_log.h"

#include <atomic>

namespace trellis {
namespace {
std::atomic<HostLogFn> utilityLogFn{nullptr};
}

void setUtilityLogFunction(HostLogFn fn) { utilityLogFn.store(fn, std::memory_order_release); }

HostLogFn utilityLogFunction() { return utilityLogFn.load(std::memory_order_acquire); }

}  // namespace trellis
