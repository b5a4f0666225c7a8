// AppletCoreInterface: the concrete host-facing message manager that the
// applet singleton owns.
#pragma once

#include "entry/process_message_manager.h"

namespace veltrix::Trellis {

class AppletCoreInterface : public ProcessMessageManager {
public:
    AppletCoreInterface() = default;
    ~AppletCoreInterface() override;
};

}  // namespace veltrix::Trellis
