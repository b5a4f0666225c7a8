// The start-up document trellis-host gives to initialize: a
// CommandLineArguments element with the ApplicationID and IsServiceInstance
// attributes and the five applet elements, every value escaped. Stateless.
#pragma once

#include <string>

#include "host/host_options.h"
#include "util/xml_escape.h"

namespace trellis {

// UTF-8 XML text; `appletDIR` is the folder written when the options name none.
std::string startupDocument(const HostOptions& options, const std::string& appletDIR);

}  // namespace trellis
