// The libxml2 readings behind XMLParser: XPath selection, a node's name, its
// descendant text and its markup, as the DOM properties selectNodes, nodeName,
// text and xml give them. Each throws DomError where the DOM raises an error,
// so that XMLParser's operations can catch it as a COM error. Internal to
// xml/; one thread per document.
#pragma once

#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xpath.h>

#include <memory>
#include <string>

namespace trellis {

// A failed DOM call, with libxml2's error code in place of the HRESULT.
struct DomError {
    int code;
};

// Codes for failures that libxml2 itself does not number.
inline constexpr int kNullHandleError = XML_ERR_INTERNAL_ERROR;
inline constexpr int kNoMemoryError = XML_ERR_NO_MEMORY;
inline constexpr int kInvalidNameError = XML_ERR_NAME_REQUIRED;
inline constexpr int kInvalidCharacterError = XML_ERR_INVALID_CHAR;
inline constexpr int kHierarchyError = XML_ERR_INTERNAL_ERROR;

using DocumentPtr = std::shared_ptr<xmlDoc>;

struct XmlCharsFree {
    void operator()(xmlChar* text) const noexcept { xmlFree(text); }
};
// A string libxml2 allocated for the caller.
using XmlChars = std::unique_ptr<xmlChar, XmlCharsFree>;

struct NodeFree {
    void operator()(xmlNode* node) const noexcept { xmlFreeNode(node); }
};
// A node (and its subtree) linked into no document tree.
using OwnedNode = std::unique_ptr<xmlNode, NodeFree>;

struct XPathObjectFree {
    void operator()(xmlXPathObject* object) const noexcept { xmlXPathFreeObject(object); }
};

// While it lives, libxml2's reports that bypass every error callback (some
// XPath messages) go nowhere instead of to standard error, on this thread
// only; the previous handler comes back afterwards.
class QuietGenericReports {
public:
    QuietGenericReports() noexcept;
    ~QuietGenericReports();
    QuietGenericReports(const QuietGenericReports&) = delete;
    QuietGenericReports& operator=(const QuietGenericReports&) = delete;

private:
    xmlGenericErrorFunc savedHandler;
    void* savedContext;
};

// The result of one selection; the document outlives the node pointers.
struct NodeListData {
    DocumentPtr document;
    std::unique_ptr<xmlXPathObject, XPathObjectFree> result;

    int length() const noexcept;
    // Null outside [0, length).
    xmlNode* item(int index) const noexcept;
};

// A context for queries on `document`, which must outlive it.
std::shared_ptr<xmlXPathContext> newQueryContext(xmlDoc* document);

// Evaluates the XPath 1.0 `query` in `context` (made for `document`) with the
// document as context node. A query that does not compile, or whose value is
// not a node set, throws.
std::shared_ptr<const NodeListData> selectNodes(const DocumentPtr& document,
                                                xmlXPathContext& context,
                                                const std::u16string& query);

// MSXML's nodeName: the qualified name of an element or attribute, the
// entity's name for a reference, "#text" and the like for the other kinds.
std::u16string nodeNameOf(const xmlNode* node);

// MSXML's text: the text of the node and all its descendants (for an
// attribute, its value).
std::u16string textOf(const xmlNode* node);

// MSXML's xml: the node's markup, unformatted, every character as itself.
std::u16string markupOf(xmlNode* node);

// markupOf into `markup`, where a failed DOM call is an answer, not an
// error: false then, with `markup` untouched. Other exceptions pass.
bool readMarkup(xmlNode* node, std::u16string& markup);

// The UTF-8 form of a text that is to become part of a document. Throws when
// the text holds a character that XML 1.0 does not allow (a NUL, most control
// characters, an unpaired surrogate), which no markup could carry.
std::string documentText(const std::u16string& text);

// The UTF-8 form of an element or attribute name; throws unless it is an XML
// name without a namespace prefix.
std::string unprefixedName(const std::u16string& name);

}  // namespace trellis
