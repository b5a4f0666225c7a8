// XMLParser's queries: existence, text, element, node list, list item and
// the two maps. The value, element and list queries ask nodeExistsXQuery
// first and then select again to take the result.
#include <climits>

#include "xml/xml_parser.h"
#include "xml/xml_parser_internal.h"

namespace trellis {

using xmldom::CaughtMessages;
using xmldom::HandleAccess;
using xmldom::logText;
using xmldom::runCaught;

namespace {

constexpr CaughtMessages kNodeExistsCaught{
    u"Caught exception in ... nodeExistsXQuery. com error:%x  system error:%d",
    u"Caught exception in ... nodeExistsXQuery. error:%d"};
constexpr CaughtMessages kStringValueCaught{
    u"Caught exception in ... stringValueForXQuery. com error:%x  system error:%d",
    u"Caught exception in ... stringValueForXQuery. error:%d", LogLevel::Debug};
constexpr CaughtMessages kFirstChildStringCaught{
    u"Caught exception in ... getNodeFirstChildString. com error:%x  system error:%d",
    u"Caught exception in ... getNodeFirstChildString. error:%d"};
constexpr CaughtMessages kNodeForQueryCaught{
    u"Caught exception in ... getNodeForXQuery. com error:%x  system error:%d",
    u"Caught exception in ... getNodeForXQuery. error:%d"};
constexpr CaughtMessages kNodeListCaught{
    u"Caught exception in ... getNodeListForXQuery. com error:%x  system error:%d",
    u"Caught exception in ... getNodeListForXQuery. error:%d"};
constexpr CaughtMessages kNodeAtIndexCaught{
    u"Caught exception in ... getNodeAtIndexFromNodeList. com error:%x  system error:%d",
    u"Caught exception in ... getNodeAtIndexFromNodeList. error:%d"};
constexpr CaughtMessages kAttrsMapCaught{
    u"Caught exception in ... getAttrsMapOfNode. com error:%x  system error:%d",
    u"Caught exception in ... getAttrsMapOfNode. error:%d"};
constexpr CaughtMessages kMapFromNodeCaught{
    u"Caught exception in ... getMapFromNode. com error:%x  system error:%d",
    u"Caught exception in ... getMapFromNode. error:%d"};

// An element's attribute collection: its namespace declarations and its
// attributes, counted as the DOM's 32-bit length counts them.
bool countAttributes(const xmlNode* element, int32_t& count) {
    long long total = 0;
    for (const xmlNs* ns = element->nsDef; ns != nullptr; ns = ns->next) ++total;
    for (const xmlAttr* attribute = element->properties; attribute != nullptr;
         attribute = attribute->next) {
        ++total;
    }
    if (total > INT32_MAX) return false;
    count = static_cast<int32_t>(total);
    return true;
}

void collectAttributes(const xmlNode* element, StringMap& entries) {
    for (const xmlNs* ns = element->nsDef; ns != nullptr; ns = ns->next) {
        const auto* declaration = reinterpret_cast<const xmlNode*>(ns);
        entries.emplace(xmldom::nodeNameOf(declaration), xmldom::textOf(declaration));
    }
    for (const xmlAttr* attribute = element->properties; attribute != nullptr;
         attribute = attribute->next) {
        const auto* node = reinterpret_cast<const xmlNode*>(attribute);
        entries.emplace(xmldom::nodeNameOf(node), xmldom::textOf(node));
    }
}

}  // namespace

bool XMLParser::nodeExistsXQuery(const std::u16string& query) {
    if (!document) return false;
    return runCaught(kNodeExistsCaught, false, [&] { return select(query)->length() != 0; });
}

bool XMLParser::stringValueForXQuery(const std::u16string& query, std::u16string& value) {
    if (!document) {
        logText(LogLevel::Debug, u"stringValueForXQuery ... XMLParser not Initialized ...");
        return false;
    }
    return runCaught(kStringValueCaught, false, [&] {
        if (!nodeExistsXQuery(query)) return false;
        const auto selected = select(query);
        const xmlNode* first = selected->item(0);
        if (first == nullptr) return false;
        value = xmldom::textOf(first);
        return true;
    });
}

bool XMLParser::getNodeFirstChildString(XMLNode node, std::u16string& value) {
    const xmlNode* target = HandleAccess::nodeOf(node);
    if (target == nullptr) {
        logText(LogLevel::Debug, u"getNodeFirstChildString ... node is null.");
        return false;
    }
    if (!document) {
        logText(LogLevel::Debug, u"getNodeFirstChildString ... XMLParser not Initialized ...");
        return false;
    }
    return runCaught(kFirstChildStringCaught, false, [&] {
        xmlNode* first = target->children;
        if (first == nullptr) return false;
        if (first->type != XML_TEXT_NODE) return xmldom::readMarkup(first, value);
        value = xmldom::textOf(first);
        return true;
    });
}

XMLElement XMLParser::getNodeForXQuery(const std::u16string& query) {
    if (!document) {
        logText(LogLevel::Debug, u"getNodeForXQuery ... XMLParser not Initialized ...");
        return XMLElement();
    }
    return runCaught(kNodeForQueryCaught, XMLElement(), [&] {
        if (!nodeExistsXQuery(query)) return XMLElement();
        const auto selected = select(query);
        return HandleAccess::element(selected->document, selected->item(0));
    });
}

XMLNodeList XMLParser::getNodeListForXQuery(const std::u16string& query, int32_t* count) {
    if (count != nullptr) *count = 0;
    if (!document) {
        logText(LogLevel::Debug, u"getNodeListForXQuery ... XMLParser not Initialized ...");
        return XMLNodeList();
    }
    return runCaught(kNodeListCaught, XMLNodeList(), [&] {
        if (!nodeExistsXQuery(query)) return XMLNodeList();
        auto selected = select(query);
        if (count != nullptr) *count = selected->length();
        return HandleAccess::list(std::move(selected));
    });
}

XMLElement XMLParser::getNodeAtIndexFromNodeList(XMLNodeList list, int32_t index) {
    const xmldom::NodeListData* selected = HandleAccess::dataOf(list);
    if (selected == nullptr) {
        logText(LogLevel::Debug, u"getNodeAtIndexFromNodeList ... NodeList is null.");
        return XMLElement();
    }
    if (!document) {
        logText(LogLevel::Debug, u"getNodeAtIndexFromNodeList ... XMLParser not Initialized ...");
        return XMLElement();
    }
    return runCaught(kNodeAtIndexCaught, XMLElement(), [&] {
        return HandleAccess::element(selected->document, selected->item(index));
    });
}

StringMap XMLParser::getAttrsMapOfNode(XMLNode node) {
    StringMap entries;
    const xmlNode* target = HandleAccess::nodeOf(node);
    if (target == nullptr) {
        logText(LogLevel::Debug, u"getAttrsMapOfNode ... node is null.");
        return entries;
    }
    if (!document) {
        logText(LogLevel::Debug, u"getAttrsMapOfNode ... XMLParser not Initialized ...");
        return entries;
    }
    // Only an element has an attribute collection.
    if (target->type != XML_ELEMENT_NODE) {
        utilityLog(LogLevel::Debug, xmldom::kCategory,
                   u"Failed to get Attributes from the Node :%d", errno);
        return entries;
    }
    int32_t count = 0;
    if (!countAttributes(target, count)) {
        utilityLog(LogLevel::Debug, xmldom::kCategory,
                   u"Failed to number of Attributes for the Node :%d", errno);
        return entries;
    }
    runCaught(kAttrsMapCaught, false, [&] {
        collectAttributes(target, entries);
        return true;
    });
    return entries;
}

StringMap XMLParser::getMapFromNode(XMLNode node) {
    StringMap entries;
    const xmlNode* target = HandleAccess::nodeOf(node);
    if (target == nullptr) {
        logText(LogLevel::Debug, u"getMapFromNode ... Node is null.");
        return entries;
    }
    if (!document) {
        logText(LogLevel::Debug, u"getMapFromNode ... XMLParser not Initialized ...");
        return entries;
    }
    runCaught(kMapFromNodeCaught, false, [&] {
        for (const xmlNode* child = target->children; child != nullptr; child = child->next) {
            std::u16string text = xmldom::textOf(child);
            if (!text.empty()) entries.emplace(xmldom::nodeNameOf(child), std::move(text));
        }
        return true;
    });
    return entries;
}

}  // namespace trellis
