// The start-up document a host passes to initialize: a CommandLineArguments
// element with the ApplicationID and IsServiceInstance attributes and five
// child elements. Stateless.
#pragma once

#include <optional>
#include <string>

namespace trellis::test {

// A missing value (nullopt) leaves its attribute or element out.
struct StartupDocument {
    std::optional<std::u16string> applicationID = u"vtsc.test.host";
    std::optional<std::u16string> isServiceInstance = u"0";
    std::optional<std::u16string> appletID = u"VTSC.Trellis";
    std::optional<std::u16string> appletVersion = u"1.0.0.0";
    std::optional<std::u16string> appletInstanceID = u"1";
    std::optional<std::u16string> appletDIR = u"";
    std::optional<std::u16string> isHighDPI = u"0";
};

// The document's XML text; values are escaped, so any text is taken as it stands.
std::u16string startupXml(const StartupDocument& document = {});

}  // namespace trellis::test
