// Feature-capability requests from external applications, answered with a
// small response document sent back to the asker. Runs on the messaging
// library's thread; supportedFeatures never changes after construction.
#include "routing/feature_capability_response.h"
#include "routing/message_names.h"
#include "routing/message_router.h"
#include "util/log_channel.h"
#include "xml/xml_parser.h"

namespace trellis {
namespace {

constexpr const char16_t* kCategory = u"MessageRouter";

}  // namespace

int32_t MessageRouter::handleFeatureCapabilityRequest(const KestrelMessage& message) {
    XMLParser parser;
    const std::u16string request = message.payload != nullptr ? message.payload : u"";
    if (!parser.initWithXMLString(request)) {
        hostLog(LogLevel::Warn, kCategory, u"Failed to initialize feature capability xml!");
        return 0;
    }
    std::u16string feature;
    std::u16string requestID;
    readRequestField(parser, u"/request/feature", feature);
    readRequestField(parser, u"/request/request-id", requestID);

    std::u16string response;
    buildFeatureCapabilityResponse(feature, requestID, supportedFeatures, response);

    if (!canSendToExternal()) return 1;
    return sendKestrelMessage(suiteMessageName(kFeatureCapabilityResponseType), response.c_str(),
                              message.peerAppID, message.peerAppVersion);
}

bool MessageRouter::readRequestField(XMLParser& parser, const std::u16string& query,
                                     std::u16string& out) {
    if (parser.stringValueForXQuery(query, out)) return true;
    hostLog(LogLevel::Info, kCategory, u"\"%s\" field absent", query.c_str());
    return false;
}

}  // namespace trellis
