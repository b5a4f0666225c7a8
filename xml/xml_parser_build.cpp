// XMLParser's building and serialising: the root, appending children,
// attributes, and markup of a node's first child or of the whole document.
// Nodes are only ever added or moved, never freed, while their document
// lives, so every handle stays valid.
#include <vector>

#include "xml/xml_parser.h"
#include "xml/xml_parser_internal.h"

namespace trellis {

using xmldom::CaughtMessages;
using xmldom::DomError;
using xmldom::HandleAccess;
using xmldom::logText;
using xmldom::OwnedNode;
using xmldom::runCaught;

namespace {

constexpr CaughtMessages kAddChildCaught{
    u"Caught exception in ... addChildToNode. com error:%x  system error:%d",
    u"Caught exception in ... addChildToNode. error:%d"};
constexpr CaughtMessages kNodeXMLStringCaught{
    u"Caught exception in ... getNodeXMLString. com error:%x  system error:%d",
    u"Caught exception in ... getNodeXMLString. error:%d"};
constexpr CaughtMessages kXMLStringCaught{
    u"Caught exception in ... getXMLString. com error:%x  system error:%d",
    u"Caught exception in ... getXMLString. error:%d"};

constexpr const char16_t* kNotInitialized = u"addChildToNode ... XMLParser not Initialized ...";

const xmlChar* asXml(const std::string& text) {
    return reinterpret_cast<const xmlChar*>(text.c_str());
}

void linkLastChild(xmlNode* parent, xmlNode* child) {
    if (xmlAddChild(parent, child) == nullptr) throw DomError{xmldom::kNoMemoryError};
}

// The text a reference to `name` reads as in `source`.
std::string expansionIn(xmlDoc* source, const xmlChar* name) {
    const OwnedNode reference(xmlNewReference(source, name));
    if (!reference) throw DomError{xmldom::kNoMemoryError};
    const xmldom::XmlChars text(xmlNodeGetContent(reference.get()));
    return text ? std::string(reinterpret_cast<const char*>(text.get())) : std::string();
}

void replaceByText(xmlNode* reference, xmlDoc* source) {
    const std::string text = expansionIn(source, reference->name);
    xmlNode* replacement = xmlNewDocText(reference->doc, asXml(text));
    if (replacement == nullptr) throw DomError{xmldom::kNoMemoryError};
    xmlReplaceNode(reference, replacement);
    xmlFreeNode(reference);
}

// A copied subtree's entity references would name declarations that only
// the source document has; they become the text they read as there.
void inlineForeignReferences(xmlNode* copy, xmlDoc* source) {
    std::vector<xmlNode*> references;
    std::vector<xmlNode*> pending{copy};
    while (!pending.empty()) {
        xmlNode* node = pending.back();
        pending.pop_back();
        if (node->type == XML_ENTITY_REF_NODE) {
            references.push_back(node);
            continue;
        }
        if (node->type != XML_ELEMENT_NODE) continue;
        for (xmlAttr* attribute = node->properties; attribute != nullptr;
             attribute = attribute->next) {
            for (xmlNode* part = attribute->children; part != nullptr; part = part->next) {
                pending.push_back(part);
            }
        }
        for (xmlNode* child = node->children; child != nullptr; child = child->next) {
            pending.push_back(child);
        }
    }
    for (xmlNode* reference : references) replaceByText(reference, source);
}

bool isSelfOrAncestor(const xmlNode* candidate, const xmlNode* node) {
    for (const xmlNode* above = node; above != nullptr; above = above->parent) {
        if (above == candidate) return true;
    }
    return false;
}

// The DOM's appendChild for element handles: a node of the same document
// moves; a node of another document is copied in, since libxml2 cannot
// share a node between documents.
void appendChild(xmlNode* parent, xmlNode* child) {
    if (parent->type != XML_ELEMENT_NODE || child->type != XML_ELEMENT_NODE) {
        throw DomError{xmldom::kHierarchyError};
    }
    if (child->doc == parent->doc) {
        if (isSelfOrAncestor(child, parent)) throw DomError{xmldom::kHierarchyError};
        xmlUnlinkNode(child);
        linkLastChild(parent, child);
        return;
    }
    OwnedNode copy(xmlDocCopyNode(child, parent->doc, 1));
    if (!copy) throw DomError{xmldom::kNoMemoryError};
    inlineForeignReferences(copy.get(), child->doc);
    linkLastChild(parent, copy.get());
    copy.release();
}

void appendNewElement(xmlNode* parent, const std::u16string& name, const std::u16string& text) {
    // Both checked before anything is created, so a bad one changes nothing.
    const std::string elementName = xmldom::unprefixedName(name);
    const std::string content = xmldom::documentText(text);
    if (parent->type != XML_ELEMENT_NODE) throw DomError{xmldom::kHierarchyError};
    OwnedNode element(xmlNewDocNode(parent->doc, nullptr, asXml(elementName), nullptr));
    if (!element) throw DomError{xmldom::kNoMemoryError};
    if (!content.empty()) {
        // Plain text: nothing in it is read as markup or an entity.
        xmlNode* textNode = xmlNewDocText(parent->doc, asXml(content));
        if (textNode == nullptr) throw DomError{xmldom::kNoMemoryError};
        linkLastChild(element.get(), textNode);
    }
    linkLastChild(parent, element.get());
    element.release();
}

void setAttribute(xmlNode* element, const std::u16string& name, const std::u16string& value) {
    if (element == nullptr || element->type != XML_ELEMENT_NODE) {
        throw DomError{xmldom::kNullHandleError};
    }
    const std::string attributeName = xmldom::unprefixedName(name);
    // Written as an attribute, "xmlns" would become a namespace declaration.
    if (attributeName == "xmlns") throw DomError{xmldom::kInvalidNameError};
    const std::string text = xmldom::documentText(value);
    if (xmlSetProp(element, asXml(attributeName), asXml(text)) == nullptr) {
        throw DomError{xmldom::kNoMemoryError};
    }
}

}  // namespace

bool XMLParser::getRootNode(XMLElement& root) {
    if (!document) {
        logText(LogLevel::Debug, u"getRootNode ... XMLParser not Initialized ...");
        return false;
    }
    // A loaded document always has its element.
    xmlNode* element = xmlDocGetRootElement(document.get());
    if (element == nullptr) return false;
    root = HandleAccess::element(document, element);
    return true;
}

bool XMLParser::addChildToNode(XMLNode newNode, XMLNode node) {
    xmlNode* child = HandleAccess::nodeOf(newNode);
    xmlNode* parent = HandleAccess::nodeOf(node);
    if (child == nullptr || parent == nullptr) {
        logText(LogLevel::Debug, u"addChildToNode ... newNode or node is null!");
        return false;
    }
    if (!document) {
        logText(LogLevel::Debug, kNotInitialized);
        return false;
    }
    return runCaught(kAddChildCaught, false, [&] {
        appendChild(parent, child);
        return true;
    });
}

bool XMLParser::addChildToNode(const std::u16string& name, const std::u16string& text,
                               XMLNode node) {
    xmlNode* parent = HandleAccess::nodeOf(node);
    if (parent == nullptr) {
        logText(LogLevel::Debug, u"addChildToNode ... node is null!");
        return false;
    }
    if (!document) {
        logText(LogLevel::Debug, kNotInitialized);
        return false;
    }
    return runCaught(kAddChildCaught, false, [&] {
        appendNewElement(parent, name, text);
        return true;
    });
}

bool XMLParser::addAttributeToNode(XMLElement element, const std::u16string& name,
                                   const std::u16string& value) {
    if (!document) {
        logText(LogLevel::Error, u"xmldoc not initialized");
        return false;
    }
    int code = xmldom::kNoMemoryError;
    try {
        setAttribute(HandleAccess::nodeOf(element), name, value);
        return true;
    } catch (const DomError& error) {
        code = error.code;
    } catch (...) {
        // An allocation failure, which the DOM reports as a COM error too.
    }
    const int lastError = errno;
    utilityLog(LogLevel::Error, xmldom::kCategory, u"Error Occured. com error:%x system error:%d\n",
               static_cast<unsigned>(code), lastError);
    return false;
}

bool XMLParser::getNodeXMLString(XMLNode node, std::u16string& markup) {
    const xmlNode* target = HandleAccess::nodeOf(node);
    if (target == nullptr) {
        logText(LogLevel::Debug, u"getNodeXMLString ... node is null!");
        return false;
    }
    if (!document) {
        logText(LogLevel::Debug, u"getNodeXMLString ... XMLParser not Initialized ...");
        return false;
    }
    return runCaught(kNodeXMLStringCaught, false, [&] {
        xmlNode* first = target->children;
        return first != nullptr && xmldom::readMarkup(first, markup);
    });
}

bool XMLParser::getXMLString(std::u16string& markup) {
    if (!document) {
        logText(LogLevel::Debug, u"getXMLString ... XMLParser not Initialized ...");
        return false;
    }
    return runCaught(kXMLStringCaught, false, [&] {
        xmlNode* root = xmlDocGetRootElement(document.get());
        return root != nullptr && xmldom::readMarkup(root, markup);
    });
}

}  // namespace trellis
