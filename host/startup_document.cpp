// Building the start-up document.
#include "host/startup_document.h"

namespace trellis {

std::string startupDocument(const HostOptions& options, const std::string& appletDIR) {
    auto element = [](const char* name, const std::string& value) {
        return std::string("<") + name + ">" + xmlEscaped(value) + "</" + name + ">";
    };
    return "<CommandLineArguments ApplicationID=\"" + xmlEscaped(options.appID) +
           "\" IsServiceInstance=\"" + (options.service ? "1" : "0") + "\">" +
           element("appletID", options.appletID) + element("appletVersion", options.appletVersion) +
           element("appletInstanceID", options.appletInstanceID) +
           element("appletDIR", options.appletDIR.value_or(appletDIR)) +
           element("isHighDPI", options.highDPI ? "1" : "0") + "</CommandLineArguments>";
}

}  // namespace trellis
