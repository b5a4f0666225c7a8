// Reading a registration's msgTypes document and applying its types.
#include "routing/registration_document.h"

#include <vector>

#include "util/log_channel.h"
#include "xml/xml_parser.h"

namespace trellis {
namespace {

constexpr const char16_t* kMsgTypesQuery = u"/msgTypes";
constexpr const char16_t* kMsgTypeQuery = u"/msgTypes/msgType";

enum class RegistrationDocument {
    NotLoaded,   // not well-formed
    NoMsgTypes,  // loaded, without a msgTypes root
    Read,        // `types` holds its entries (maybe none)
};

bool wantsMainThread(XMLParser& parser, XMLElement node) {
    const StringMap attributes = parser.getAttrsMapOfNode(node);
    const auto flag = attributes.find(u"sendMessageViaMainThread");
    return flag != attributes.end() && flag->second == u"true";
}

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

}  // namespace

// The document is read to its end before the first type is applied, so the
// parser's own records come before the tables' dumps.
int32_t applyRegistrationDocument(const std::u16string& document, const char16_t* noMsgTypesMessage,
                                  const std::function<void(const RegisteredType&)>& apply) {
    std::vector<RegisteredType> types;
    switch (readRegistrationDocument(document, types)) {
        case RegistrationDocument::NotLoaded:
            hostLog(LogLevel::Warn, u"MessageRouter",
                    u"Failed to parse xml data in (un)registration message");
            return 1;
        case RegistrationDocument::NoMsgTypes:
            hostLog(LogLevel::Warn, u"MessageRouter", noMsgTypesMessage);
            return 0;
        case RegistrationDocument::Read: break;
    }
    for (const RegisteredType& type : types) apply(type);
    return 0;
}

}  // namespace trellis
