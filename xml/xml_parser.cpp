// XMLParser's operations: its lifetime and loading, the queries (existence,
// text, element, node list, list item and the two maps) and the building and
// serialising (the root, appending children, attributes, and markup of a
// node's first child or of the whole document). Each operation ends in one
// catch that logs a DOM error or any other exception with the operation's
// own message. The value, element and list queries ask nodeExistsXQuery first
// and then select again to take the result. Nodes are only ever added or
// moved, never freed, while their document lives, so every handle stays
// valid.
#include "xml/xml_parser.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <vector>

#include "util/log_channel.h"
#include "util/log_level.h"
#include "xml/xml_document_load.h"
#include "xml/xml_dom.h"
#include "xml/xml_handles.h"

// What every operation shares: reaching into the handles, and the catch.
namespace trellis {

inline constexpr const char16_t* kCategory = u"XMLParser";

// nodeOf and dataOf lend plain pointers that own nothing, and dataOf gives null for a list handle
// that holds no selection. The operations test for null first and log it, so their bodies can use
// the pointer directly.
struct HandleAccess {
    static xmlNode* nodeOf(const XMLNode& handle) noexcept { return handle.node; }
    static const DocumentPtr& documentOf(const XMLNode& handle) noexcept { return handle.document; }
    static const NodeListData* dataOf(const XMLNodeList& list) noexcept { return list.data.get(); }

    static XMLNodeList list(std::shared_ptr<const NodeListData> data) noexcept {
        return XMLNodeList(std::move(data));
    }

    // The element handle of `node`, null unless `node` is an element.
    static XMLElement element(const DocumentPtr& owner, xmlNode* node) noexcept {
        // A query can also select text, attributes or namespace declarations. Those give an empty
        // handle and no log entry, so the caller cannot tell them from a missing node.
        if (node == nullptr || node->type != XML_ELEMENT_NODE) return XMLElement();
        return XMLElement(owner, node);
    }
};

// The two messages an operation logs from its catch, and the level of the
// first.
struct CaughtMessages {
    // This format takes two arguments in this order: the error code as unsigned, then errno.
    // otherError takes errno alone. The arguments are fixed in runCaught, so every new pair of
    // messages must keep to these placeholders.
    const char16_t* domError;    // "... com error:%x  system error:%d"
    const char16_t* otherError;  // "... error:%d"
    int32_t domErrorLevel = LogLevel::Warn;
};

// The text goes in the place of the format string with no arguments after it, so it must not
// contain a percent directive.
inline void logText(int32_t level, const char16_t* text) { utilityLog(level, kCategory, text); }

// Runs `body` and returns what it returns; a DomError or any other exception
// is logged and gives `failure` instead.
template <typename Result, typename Body>
Result runCaught(const CaughtMessages& messages, Result failure, Body&& body) noexcept {
    // The function is noexcept, so an exception that escapes from a catch block, for example out
    // of the logging call, ends the process. What body returns is converted to the type of
    // failure.
    try {
        return body();
    } catch (const DomError& error) {
        // errno is saved before the logging call, which may itself change it. It is whatever the
        // thread's last failing call left there and need not belong to this exception.
        const int lastError = errno;
        utilityLog(messages.domErrorLevel, kCategory, messages.domError,
                   static_cast<unsigned>(error.code), lastError);
    } catch (...) {
        const int lastError = errno;
        utilityLog(LogLevel::Warn, kCategory, messages.otherError, lastError);
    }
    return failure;
}

}  // namespace trellis

namespace trellis {

namespace {

constexpr CaughtMessages kInitCaught{
    u"Caught exception in ... initWithXMLString. com error:%x  system error:%d",
    u"Caught exception in ... initWithXMLString. error:%d"};

}  // namespace

// Handles still held elsewhere keep the document alive past the parser.
XMLParser::~XMLParser() = default;

// The text is loaded into a local result, and the parser's own members change only once the status
// is Loaded. After a failed load the earlier document, if there was one, can still be queried.
bool XMLParser::initWithXMLString(const std::u16string& xmlText) {
    return runCaught(kInitCaught, false, [&] {
        LoadResult result = loadDocument(xmlText);
        if (result.status == LoadStatus::NotCreated) {
            utilityLog(LogLevel::Warn, kCategory, u"Failed in MSXML create instance error:%d",
                       errno);
            return false;
        }
        // Other load failures return false without a log entry from this method.
        if (result.status != LoadStatus::Loaded) return false;
        // The context was made from the old document's raw pointer, so it goes before the
        // assignment below can drop the last share of that document. The next select makes a new
        // one for the new document.
        queryContext.reset();
        document = std::move(result.document);
        return true;
    });
}

// The query context is made at the first query and reused until the next load. Even a query that
// only reads may therefore change the parser, so two threads must not query one parser at the same
// time. Errors leave as exceptions, so the operations call this inside runCaught.
std::shared_ptr<const NodeListData> XMLParser::select(const std::u16string& query) {
    if (!document) throw DomError{kNullHandleError};
    if (!queryContext) queryContext = newQueryContext(document.get());
    return selectNodes(document, *queryContext, query);
}

namespace {

constexpr CaughtMessages kNodeExistsCaught{
    u"Caught exception in ... nodeExistsXQuery. com error:%x  system error:%d",
    u"Caught exception in ... nodeExistsXQuery. error:%d"};
// DOM errors of this operation are logged at Debug instead of the default Warn. Any other
// exception is still logged at Warn.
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
    // The sum is kept in a wider type so that it cannot overflow before it is compared with the
    // 32-bit limit. An element with one namespace declaration and two attributes gives 3.
    // Declarations inherited from an ancestor are not in nsDef and do not count.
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
        // xmlNs and xmlNode are different structures that both have their type as second field,
        // which is how libxml2 itself passes declarations as nodes. Code that receives this
        // pointer must look at the type before it reads any other field.
        const auto* declaration = reinterpret_cast<const xmlNode*>(ns);
        entries.emplace(nodeNameOf(declaration), textOf(declaration));
    }
    for (const xmlAttr* attribute = element->properties; attribute != nullptr;
         attribute = attribute->next) {
        // xmlAttr begins with the same fields as xmlNode, up to the document pointer. Fields
        // beyond that must not be read through this pointer.
        const auto* node = reinterpret_cast<const xmlNode*>(attribute);
        entries.emplace(nodeNameOf(node), textOf(node));
    }
}

}  // namespace

// False means no document, no match or a query that failed; only the last leaves a log entry. The
// value, element and list queries inherit this, since they stop when it returns false.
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
        // This call catches its own exceptions. A malformed query is therefore logged under the
        // message of nodeExistsXQuery and ends here as a plain false; the catch around this body
        // sees only what the second select and the steps after it throw.
        if (!nodeExistsXQuery(query)) return false;
        const auto selected = select(query);
        const xmlNode* first = selected->item(0);
        if (first == nullptr) return false;
        // The text is complete before it is assigned, so if reading it throws, the caller's value
        // keeps its old content.
        value = textOf(first);
        return true;
    });
}

bool XMLParser::getNodeFirstChildString(XMLNode node, std::u16string& value) {
    const xmlNode* target = HandleAccess::nodeOf(node);
    if (target == nullptr) {
        logText(LogLevel::Debug, u"getNodeFirstChildString ... node is null.");
        return false;
    }
    // The parser only has to have a document; the node is not required to belong to it. A handle
    // from before a reload still works, on its own document.
    if (!document) {
        logText(LogLevel::Debug, u"getNodeFirstChildString ... XMLParser not Initialized ...");
        return false;
    }
    return runCaught(kFirstChildStringCaught, false, [&] {
        // Only the first child counts. For an element that holds the text "hi" and then an element
        // b, the result is "hi"; with b first, it is the markup of b and the text after it is
        // ignored.
        xmlNode* first = target->children;
        if (first == nullptr) return false;
        if (first->type != XML_TEXT_NODE) return readMarkup(first, value);
        value = textOf(first);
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
        // Only item 0 is looked at: if it is a text node, the result is an empty handle even when
        // item 1 is an element. The handle is given the selection's document, not the parser's.
        return HandleAccess::element(selected->document, selected->item(0));
    });
}

XMLNodeList XMLParser::getNodeListForXQuery(const std::u16string& query, int32_t* count) {
    // Set before any check, so each way out that yields an empty list also leaves a defined count
    // of 0. A null pointer means the caller does not want the count.
    if (count != nullptr) *count = 0;
    if (!document) {
        logText(LogLevel::Debug, u"getNodeListForXQuery ... XMLParser not Initialized ...");
        return XMLNodeList();
    }
    return runCaught(kNodeListCaught, XMLNodeList(), [&] {
        if (!nodeExistsXQuery(query)) return XMLNodeList();
        auto selected = select(query);
        // The length must be read before the next line, which moves the selection into the list
        // and leaves this pointer null.
        if (count != nullptr) *count = selected->length();
        return HandleAccess::list(std::move(selected));
    });
}

XMLElement XMLParser::getNodeAtIndexFromNodeList(XMLNodeList list, int32_t index) {
    const NodeListData* selected = HandleAccess::dataOf(list);
    if (selected == nullptr) {
        logText(LogLevel::Debug, u"getNodeAtIndexFromNodeList ... NodeList is null.");
        return XMLElement();
    }
    if (!document) {
        logText(LogLevel::Debug, u"getNodeAtIndexFromNodeList ... XMLParser not Initialized ...");
        return XMLElement();
    }
    return runCaught(kNodeAtIndexCaught, XMLElement(), [&] {
        // The node comes from the list's own selection and document, so a list taken before a
        // reload still yields nodes of the earlier document. The index is passed on unchecked, and
        // a null item becomes an empty handle.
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
        utilityLog(LogLevel::Debug, kCategory, u"Failed to get Attributes from the Node :%d",
                   errno);
        return entries;
    }
    int32_t count = 0;
    // This refuses a collection too large for a 32-bit length before a single entry is allocated.
    if (!countAttributes(target, count)) {
        utilityLog(LogLevel::Debug, kCategory, u"Failed to number of Attributes for the Node :%d",
                   errno);
        return entries;
    }
    // The result is ignored on purpose: after an exception the map is returned with the entries
    // collected up to then, so a caller cannot tell a partial map from a full one except by the
    // log.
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
        // Every child is visited whatever its type, so text and comments between the elements can
        // enter the map too, under the name nodeNameOf gives them.
        for (const xmlNode* child = target->children; child != nullptr; child = child->next) {
            std::u16string text = textOf(child);
            // A child with empty text is left out. With children a holding "1" and b holding
            // nothing, the map has a but no b, so an absent key does not prove an absent child.
            if (!text.empty()) entries.emplace(nodeNameOf(child), std::move(text));
        }
        return true;
    });
    return entries;
}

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

// The pointer leads into the string's own buffer: it is valid only while the string lives
// unchanged, and the text ends at the first NUL. The libxml2 calls here copy what they are given.
const xmlChar* asXml(const std::string& text) {
    return reinterpret_cast<const xmlChar*>(text.c_str());
}

// xmlAddChild can merge a text node into a text node before it and free the one passed in. The
// callers here add either elements or the first text of a new element, so the child pointer stays
// good after the call.
void linkLastChild(xmlNode* parent, xmlNode* child) {
    if (xmlAddChild(parent, child) == nullptr) throw DomError{kNoMemoryError};
}

// The text a reference to `name` reads as in `source`.
std::string expansionIn(xmlDoc* source, const xmlChar* name) {
    // The temporary reference is made in the source document because the name is looked up in the
    // declarations of the document it belongs to. If the source declares e as "one", the content
    // read from it is "one". No content gives an empty string.
    const OwnedNode reference(xmlNewReference(source, name));
    if (!reference) throw DomError{kNoMemoryError};
    const XmlChars text(xmlNodeGetContent(reference.get()));
    return text ? std::string(reinterpret_cast<const char*>(text.get())) : std::string();
}

void replaceByText(xmlNode* reference, xmlDoc* source) {
    const std::string text = expansionIn(source, reference->name);
    xmlNode* replacement = xmlNewDocText(reference->doc, asXml(text));
    if (replacement == nullptr) throw DomError{kNoMemoryError};
    // xmlReplaceNode unlinks the old node but does not free it, hence the next line. It also does
    // not merge neighbouring text, so the other references collected by the caller stay valid.
    xmlReplaceNode(reference, replacement);
    xmlFreeNode(reference);
}

// A copied subtree's entity references would name declarations that only
// the source document has; they become the text they read as there.
void inlineForeignReferences(xmlNode* copy, xmlDoc* source) {
    // References are collected first and replaced after the walk, because a replacement changes
    // the sibling links that the walk follows. The pending list takes the place of recursion, so a
    // deep subtree does not use up the call stack.
    std::vector<xmlNode*> references;
    std::vector<xmlNode*> pending{copy};
    while (!pending.empty()) {
        xmlNode* node = pending.back();
        pending.pop_back();
        if (node->type == XML_ENTITY_REF_NODE) {
            references.push_back(node);
            // The walk does not go below a reference: what hangs there is the entity's
            // declaration, not part of the copied tree.
            continue;
        }
        // Only elements have a properties list, and the other node types in a copied element need
        // no further search.
        if (node->type != XML_ELEMENT_NODE) continue;
        for (xmlAttr* attribute = node->properties; attribute != nullptr;
             attribute = attribute->next) {
            // An attribute value is itself a list of nodes. The value "a", a reference to e, then
            // "b" is three parts, of which the second is collected.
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
    // The walk starts at the node itself and goes up until there is no parent. If b lies inside a,
    // appending a to b is checked as b, then a, and is found to be a cycle.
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
        throw DomError{kHierarchyError};
    }
    if (child->doc == parent->doc) {
        // Tested before the node is unlinked, so a refused move leaves the tree as it was. Without
        // the test, a node moved below itself would form a loop cut off from the document.
        if (isSelfOrAncestor(child, parent)) throw DomError{kHierarchyError};
        // The node leaves its old place first, so that its former parent and siblings no longer
        // point to it. Appending a child to the parent it already has moves it to the end.
        xmlUnlinkNode(child);
        linkLastChild(parent, child);
        return;
    }
    // The 1 asks for a full copy with attributes, namespaces and descendants. The original stays
    // in its own document, and a handle to it still means the original, not the copy that was
    // added.
    OwnedNode copy(xmlDocCopyNode(child, parent->doc, 1));
    if (!copy) throw DomError{kNoMemoryError};
    // Done while the copy is still on its own: if it throws, the copy is freed and the parent has
    // not changed.
    inlineForeignReferences(copy.get(), child->doc);
    linkLastChild(parent, copy.get());
    // From here the parent's tree owns the copy. Giving it up before the link succeeded would leak
    // it on a throw, and keeping it would free a node that is still in the tree.
    copy.release();
}

void appendNewElement(xmlNode* parent, const std::u16string& name, const std::u16string& text) {
    // Both checked before anything is created, so a bad one changes nothing.
    const std::string elementName = unprefixedName(name);
    const std::string content = documentText(text);
    if (parent->type != XML_ELEMENT_NODE) throw DomError{kHierarchyError};
    // The content argument stays null because xmlNewDocNode would read entity references in it.
    // The text is added as a node of its own below.
    OwnedNode element(xmlNewDocNode(parent->doc, nullptr, asXml(elementName), nullptr));
    if (!element) throw DomError{kNoMemoryError};
    // Empty text adds no text node, so the new element has no children and getNodeFirstChildString
    // returns false for it.
    if (!content.empty()) {
        // Plain text: nothing in it is read as markup or an entity.
        xmlNode* textNode = xmlNewDocText(parent->doc, asXml(content));
        if (textNode == nullptr) throw DomError{kNoMemoryError};
        linkLastChild(element.get(), textNode);
    }
    linkLastChild(parent, element.get());
    element.release();
}

void setAttribute(xmlNode* element, const std::u16string& name, const std::u16string& value) {
    // addAttributeToNode passes its handle on without a test, so an empty handle is caught here
    // and reported as a DOM error.
    if (element == nullptr || element->type != XML_ELEMENT_NODE) {
        throw DomError{kNullHandleError};
    }
    const std::string attributeName = unprefixedName(name);
    // Written as an attribute, "xmlns" would become a namespace declaration.
    if (attributeName == "xmlns") throw DomError{kInvalidNameError};
    const std::string text = documentText(value);
    // An attribute that already has this name gets the new value instead of a second entry. The
    // value is taken as plain text, and special characters are escaped when the document is
    // written out.
    if (xmlSetProp(element, asXml(attributeName), asXml(text)) == nullptr) {
        throw DomError{kNoMemoryError};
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
        // The argument order turns round here: the public method takes the new node first, this
        // function the parent first.
        appendChild(parent, child);
        return true;
    });
}

// The caller gets no handle to the new element and has to query for it, for example to set
// attributes on it.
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
    // This is the code reported when something other than a DomError is caught, since that catch
    // leaves it unchanged. Both cases share one message at Error level, which runCaught does not
    // offer.
    int code = kNoMemoryError;
    try {
        setAttribute(HandleAccess::nodeOf(element), name, value);
        return true;
    } catch (const DomError& error) {
        code = error.code;
    } catch (...) {
        // An allocation failure, which the DOM reports as a COM error too.
    }
    const int lastError = errno;
    utilityLog(LogLevel::Error, kCategory, u"Error Occured. com error:%x system error:%d\n",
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
        // Unlike getNodeFirstChildString, a text child goes through readMarkup too. A node without
        // children gives false with no log entry and leaves markup alone.
        return first != nullptr && readMarkup(first, markup);
    });
}

bool XMLParser::getXMLString(std::u16string& markup) {
    if (!document) {
        logText(LogLevel::Debug, u"getXMLString ... XMLParser not Initialized ...");
        return false;
    }
    return runCaught(kXMLStringCaught, false, [&] {
        // Writing starts at the root element, so the XML declaration, the document type and
        // comments outside the root are not passed to readMarkup.
        xmlNode* root = xmlDocGetRootElement(document.get());
        return root != nullptr && readMarkup(root, markup);
    });
}

}  // namespace trellis
