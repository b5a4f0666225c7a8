// LogTargetBase's out-of-line destructor.
#include "logging/log_target_base.h"

namespace brio {

LogTargetBase::~LogTargetBase() = default;

}  // namespace brio
