// Writing the start-up document.
#include "tests/support/startup_document.h"

#include "util/xml_escape.h"

namespace trellis::test {
namespace {

// Builds the document by appending to one string in a fixed order: the attributes while the
// opening tag is still unclosed, then the child elements, then the closing tag. The two helpers
// skip a missing value and escape a present one. The caller's document is only read.
void appendAttribute(std::u16string& xml, const char16_t* name,
                     const std::optional<std::u16string>& value) {
    if (value) xml += u" " + std::u16string(name) + u"=\"" + xmlEscaped(*value) + u"\"";
}

void appendElement(std::u16string& xml, const char16_t* name,
                   const std::optional<std::u16string>& value) {
    // Only nullopt drops the element: the default appletDIR is an empty string and still yields
    // its opening and closing tag.
    if (!value) return;
    const std::u16string tag(name);
    xml += u"<" + tag + u">" + xmlEscaped(*value) + u"</" + tag + u">";
}

}  // namespace

std::u16string startupXml(const StartupDocument& document) {
    std::u16string xml = u"<CommandLineArguments";
    appendAttribute(xml, u"ApplicationID", document.applicationID);
    appendAttribute(xml, u"IsServiceInstance", document.isServiceInstance);
    xml += u">";
    appendElement(xml, u"appletID", document.appletID);
    appendElement(xml, u"appletVersion", document.appletVersion);
    appendElement(xml, u"appletInstanceID", document.appletInstanceID);
    appendElement(xml, u"appletDIR", document.appletDIR);
    appendElement(xml, u"isHighDPI", document.isHighDPI);
    xml += u"</CommandLineArguments>";
    return xml;
}

}  // namespace trellis::test
