// The library's one log-function pointer.
#include "kestrel/kestrel_log.h"

#include <atomic>

namespace kestrel {
namespace {
std::atomic<HostLogFn> currentLog{nullptr};
}  // namespace

void setLogFunction(HostLogFn fn) { currentLog.store(fn); }
HostLogFn logFunction() { return currentLog.load(); }

}  // namespace kestrel
