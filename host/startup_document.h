// The start-up document trellis-host gives to initialize: a
// CommandLineArguments element with the ApplicationID and IsServiceInstance
// attributes and the five applet elements, every value escaped. Stateless.
#pragma once

#include <string>

#include "host/host_options.h"

namespace host {

// UTF-8 XML text; `appletDIR` is the folder written when the options name none.
std::string startupDocument(const HostOptions& options, const std::string& appletDIR);

// Text escaped for XML content and attribute values.
std::string xmlEscaped(const std::string& text);

}  // namespace host
