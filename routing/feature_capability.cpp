// Feature-capability requests from external applications, answered with a
// small response document sent back to the asker. Runs on the messaging
// library's thread; supportedFeatures never changes after construction.
#include "entry/host_log.h"
#include "ipc/kestrel_wrapper_interface.h"
#include "routing/message_names.h"
#include "routing/message_router.h"
#include "routing/trellis_applet.h"
#include "xml/xml_parser.h"

namespace trellis {
namespace {

constexpr const char16_t* kCategory = u"MessageRouter";

// Lowers A to Z only, as the default locale's wide lower-casing does.
std::u16string lowerAsciiLetters(std::u16string text) {
    for (char16_t& unit : text) {
        if (unit >= u'A' && unit <= u'Z') unit = static_cast<char16_t>(unit - u'A' + u'a');
    }
    return text;
}

}  // namespace

int32_t MessageRouter::handleFeatureCapabilityRequest(const KestrelMessage& message) {
    XMLParser parser;
    const std::u16string request = message.payload != nullptr ? message.payload : u"";
    if (!parser.initWithXMLString(request)) {
        trellisLog(LogLevel::Warn, kCategory, u"Failed to initialize feature capability xml!");
        return 0;
    }
    std::u16string feature;
    std::u16string requestID;
    readRequestField(parser, u"/request/feature", feature);
    readRequestField(parser, u"/request/request-id", requestID);

    std::u16string response;
    buildFeatureCapabilityResponse(feature, requestID, response);

    TrellisApplet* applet = TrellisApplet::instance();
    if (applet == nullptr || !applet->ipc || applet->ipc->sendMessage == nullptr) return 1;
    const std::u16string name = suiteMessageName(kFeatureCapabilityResponseType);
    KestrelMessage answer{};
    answer.messageName = name.c_str();
    answer.payload = response.c_str();
    answer.peerAppID = message.peerAppID;
    answer.peerAppVersion = message.peerAppVersion;
    answer.skipServiceForward = 0;
    return applet->ipc->sendMessage(&answer);
}

bool MessageRouter::readRequestField(XMLParser& parser, const std::u16string& query,
                                     std::u16string& out) {
    if (parser.stringValueForXQuery(query, out)) return true;
    trellisLog(LogLevel::Info, kCategory, u"\"%s\" field absent", query.c_str());
    return false;
}

bool MessageRouter::buildFeatureCapabilityResponse(const std::u16string& feature,
                                                   const std::u16string& requestID,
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
