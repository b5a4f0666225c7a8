// Building the feature-capability response document.
#include "routing/feature_capability_response.h"

#include "xml/xml_parser.h"

namespace trellis {
namespace {

// Lowers A to Z only, as the default locale's wide lower-casing does.
std::u16string lowerAsciiLetters(std::u16string text) {
    for (char16_t& unit : text) {
        if (unit >= u'A' && unit <= u'Z') unit = static_cast<char16_t>(unit - u'A' + u'a');
    }
    return text;
}

}  // namespace

bool buildFeatureCapabilityResponse(const std::u16string& feature, const std::u16string& requestID,
                                    const std::set<std::u16string>& supportedFeatures,
                                    std::u16string& out) {
    XMLParser document;
    document.initWithXMLString(u"<response/>");
    XMLElement root;
    document.getRootNode(root);
    document.addChildToNode(u"type", u"featureCapabilityResponse", root);
    document.addChildToNode(u"feature", feature, root);
    if (supportedFeatures.count(lowerAsciiLetters(feature)) != 0) {
        document.addChildToNode(u"status", u"success", root);
    } else {
        document.addChildToNode(u"status", u"failure", root);
        XMLParser errorDocument;
        errorDocument.initWithXMLString(u"<error/>");
        XMLElement error;
        errorDocument.getRootNode(error);
        errorDocument.addAttributeToNode(error, u"id", u"Feature not implemented");
        document.addChildToNode(error, root);
    }
    document.addChildToNode(u"request-id", requestID, root);
    document.getXMLString(out);
    return true;
}

}  // namespace trellis
