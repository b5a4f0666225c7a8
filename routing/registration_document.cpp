// Reading a registration's msgTypes document.
#include "routing/registration_document.h"

#include "xml/xml_parser.h"

namespace trellis {
namespace {

constexpr const char16_t* kMsgTypesQuery = u"/msgTypes";
constexpr const char16_t* kMsgTypeQuery = u"/msgTypes/msgType";

bool wantsMainThread(XMLParser& parser, XMLElement node) {
    const StringMap attributes = parser.getAttrsMapOfNode(node);
    const auto flag = attributes.find(u"sendMessageViaMainThread");
    return flag != attributes.end() && flag->second == u"true";
}

}  // namespace

RegistrationDocument readRegistrationDocument(const std::u16string& document,
                                              std::vector<RegisteredType>& types) {
    XMLParser parser;
    if (!parser.initWithXMLString(document)) return RegistrationDocument::NotLoaded;
    if (!parser.nodeExistsXQuery(kMsgTypesQuery)) return RegistrationDocument::NoMsgTypes;
    int32_t count = 0;
    XMLNodeList nodes = parser.getNodeListForXQuery(kMsgTypeQuery, &count);
    for (int32_t index = 0; index < count; ++index) {
        XMLElement node = parser.getNodeAtIndexFromNodeList(nodes, index);
        RegisteredType type;
        if (!parser.getNodeXMLString(node, type.messageType)) continue;  // an empty element
        type.mainThread = wantsMainThread(parser, node);
        types.push_back(std::move(type));
    }
    return RegistrationDocument::Read;
}

}  // namespace trellis
