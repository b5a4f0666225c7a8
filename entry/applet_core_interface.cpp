// AppletCoreInterface adds nothing but its own destructor.
#include "entry/applet_core_interface.h"

namespace veltrix::Trellis {

AppletCoreInterface::~AppletCoreInterface() = default;

}  // namespace veltrix::Trellis
