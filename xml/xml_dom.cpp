// libxml2 readings of nodes and XPath selection for XMLParser.
#include "xml/xml_dom.h"

#include <libxml/xmlsave.h>

#include "util/string_utils.h"
#include "util/utf8_codec.h"

namespace trellis {
namespace {

struct XPathContextFree {
    void operator()(xmlXPathContext* context) const noexcept { xmlXPathFreeContext(context); }
};

struct OutputBufferClose {
    void operator()(xmlOutputBuffer* buffer) const noexcept { xmlOutputBufferClose(buffer); }
};

// XPath reports through the context's lastError; the callback only keeps the
// report off the process's standard error.
void ignoreXPathReport(void*, xmlErrorPtr) {}

// Installed by QuietGenericReports. It has to be a real function: xmlSetGenericErrorFunc takes a
// null handler as a request for its default one, which prints to standard error.
void discardGenericReport(void*, const char*, ...) {}

// Whatever makes the conversion fail, the caller sees kNoMemoryError.
std::u16string fromUtf8(const xmlChar* text) {
    std::u16string converted;
    if (!StringUtils::UTF8ToNative(reinterpret_cast<const char*>(text), converted)) {
        throw DomError{kNoMemoryError};
    }
    return converted;
}

// A namespace without a prefix, the default one, adds nothing: prefix "a" and name "b" give "a:b",
// a null prefix gives "b".
std::u16string qualifiedName(const xmlNs* ns, const xmlChar* name) {
    std::u16string qualified;
    if (ns != nullptr && ns->prefix != nullptr) {
        qualified = fromUtf8(ns->prefix);
        qualified += u':';
    }
    qualified += fromUtf8(name);
    return qualified;
}

// Judges one UTF-16 unit alone. Surrogates, 0xD800 to 0xDFFF, fall between the two ranges and are
// left to requireXmlCharacters, which can see the neighbouring unit.
bool isAllowedUnit(char16_t unit) {
    return unit == 0x9 || unit == 0xA || unit == 0xD || (unit >= 0x20 && unit <= 0xD7FF) ||
           (unit >= 0xE000 && unit <= 0xFFFD);
}

void requireXmlCharacters(const std::u16string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (isAllowedUnit(text[i])) continue;
        // A high surrogate passes only with a low one right after it, and both are stepped over:
        // 0xD83D 0xDE00 is accepted, while 0xD83D at the end or 0xDE00 by itself throws.
        if (trellis::isHighSurrogate(text[i]) && i + 1 < text.size() &&
            trellis::isLowSurrogate(text[i + 1])) {
            ++i;
            continue;
        }
        throw DomError{kInvalidCharacterError};
    }
}

// An element that may use a prefix declared above it: its markup alone would
// lose the declaration.
bool inheritsNamespaces(const xmlNode* node) {
    if (node->type != XML_ELEMENT_NODE) return false;
    // The search starts at the parent because the node's own declarations are written with it. It
    // does not check that a prefix is really used, so a true answer may cost markupOf a needless
    // copy.
    for (const xmlNode* above = node->parent; above != nullptr; above = above->parent) {
        if (above->type == XML_ELEMENT_NODE && above->nsDef != nullptr) return true;
    }
    return false;
}

std::u16string dump(xmlNode* node) {
    std::unique_ptr<xmlOutputBuffer, OutputBufferClose> buffer(xmlAllocOutputBuffer(nullptr));
    if (!buffer) throw DomError{kNoMemoryError};
    // With an encoding named, libxml2 writes non-ASCII text as itself rather
    // than as character references.
    xmlNodeDumpOutput(buffer.get(), node->doc, node, 0, 0, "UTF-8");
    if (xmlOutputBufferFlush(buffer.get()) < 0 || buffer->error != 0) {
        throw DomError{buffer->error != 0 ? buffer->error : kNoMemoryError};
    }
    const xmlChar* content = xmlOutputBufferGetContent(buffer.get());
    if (content == nullptr) return std::u16string();
    return fromUtf8(content);
}

}  // namespace

// The initializers read the current handler and context before the body replaces them. Objects of
// this class must end in reverse order of creation, or an older handler is put back too early.
QuietGenericReports::QuietGenericReports() noexcept
    : savedHandler(xmlGenericError), savedContext(xmlGenericErrorContext) {
    xmlSetGenericErrorFunc(nullptr, discardGenericReport);
}

QuietGenericReports::~QuietGenericReports() { xmlSetGenericErrorFunc(savedContext, savedHandler); }

int NodeListData::length() const noexcept {
    const xmlNodeSet* nodes = result ? result->nodesetval : nullptr;
    return nodes != nullptr ? nodes->nodeNr : 0;
}

xmlNode* NodeListData::item(int index) const noexcept {
    // This also covers a missing result or node set, for which length() is 0, so the dereference
    // below is reached only when both exist.
    if (index < 0 || index >= length()) return nullptr;
    return result->nodesetval->nodeTab[index];
}

std::shared_ptr<xmlXPathContext> newQueryContext(xmlDoc* document) {
    std::shared_ptr<xmlXPathContext> context(xmlXPathNewContext(document), XPathContextFree());
    if (!context) throw DomError{kNoMemoryError};
    context->error = ignoreXPathReport;
    return context;
}

std::shared_ptr<const NodeListData> selectNodes(const DocumentPtr& document,
                                                xmlXPathContext& context,
                                                const std::u16string& query) {
    // A NUL would cut the expression short.
    if (query.find(u'\0') != std::u16string::npos) throw DomError{XML_XPATH_EXPR_ERROR};
    std::string expression;
    if (!StringUtils::NativeToUTF8(query, expression)) throw DomError{kNoMemoryError};

    auto selected = std::make_shared<NodeListData>();
    // Freeing an XPath node set reads its nodes, so the document must still exist then.
    // NodeListData declares the document first, and so releases it after the result.
    selected->document = document;
    // The context is reused between queries, so its starting node is set each time.
    context.node = reinterpret_cast<xmlNode*>(document.get());
    // Without this, an error left by an earlier query could be thrown as the code of this one.
    xmlResetError(&context.lastError);
    const QuietGenericReports quiet;
    selected->result.reset(
        xmlXPathEval(reinterpret_cast<const xmlChar*>(expression.c_str()), &context));
    if (!selected->result) {
        const int code = context.lastError.code;
        throw DomError{code != 0 ? code : XML_XPATH_EXPR_ERROR};
    }
    // A query such as count(//a) evaluates without error but yields a number, which is refused
    // here.
    if (selected->result->type != XPATH_NODESET) throw DomError{XML_XPATH_INVALID_TYPE};
    return selected;
}

std::u16string nodeNameOf(const xmlNode* node) {
    switch (node->type) {
        case XML_ELEMENT_NODE:
        case XML_ATTRIBUTE_NODE: return qualifiedName(node->ns, node->name);
        case XML_TEXT_NODE: return u"#text";
        case XML_CDATA_SECTION_NODE: return u"#cdata-section";
        case XML_COMMENT_NODE: return u"#comment";
        case XML_DOCUMENT_NODE: return u"#document";
        case XML_DOCUMENT_FRAG_NODE: return u"#document-fragment";
        // XPath hands out namespace nodes as xmlNs structures behind an xmlNode pointer. Only the
        // type field is common to both, so the pointer is cast back before anything else is read.
        case XML_NAMESPACE_DECL: {
            const auto* ns = reinterpret_cast<const xmlNs*>(node);
            return ns->prefix != nullptr ? u"xmlns:" + fromUtf8(ns->prefix) : u"xmlns";
        }
        default: return node->name != nullptr ? fromUtf8(node->name) : std::u16string();
    }
}

std::u16string textOf(const xmlNode* node) {
    const XmlChars content(xmlNodeGetContent(node));
    if (!content) throw DomError{kNoMemoryError};
    return fromUtf8(content.get());
}

std::u16string markupOf(xmlNode* node) {
    if (!inheritsNamespaces(node)) return dump(node);
    // A detached copy carries the declarations it needs on its own root.
    const OwnedNode copy(xmlDocCopyNode(node, node->doc, 1));
    if (!copy) throw DomError{kNoMemoryError};
    return dump(copy.get());
}

bool readMarkup(xmlNode* node, std::u16string& markup) {
    try {
        // The assignment happens only once markupOf has returned, so a throw leaves the caller's
        // string as it was.
        markup = markupOf(node);
        return true;
    } catch (const DomError&) {
        return false;
    }
}

std::string documentText(const std::u16string& text) {
    // Checking first also rules out a NUL, so unprefixedName can pass the result on as a C string
    // without losing its tail.
    requireXmlCharacters(text);
    std::string converted;
    if (!StringUtils::NativeToUTF8(text, converted)) throw DomError{kNoMemoryError};
    return converted;
}

std::string unprefixedName(const std::u16string& name) {
    std::string converted = documentText(name);
    // xmlValidateNCName returns 0 for a valid name, and its 0 argument forbids surrounding blanks.
    // A colon is no part of an NCName, so "a:b" throws kInvalidNameError.
    if (converted.empty() ||
        xmlValidateNCName(reinterpret_cast<const xmlChar*>(converted.c_str()), 0) != 0) {
        throw DomError{kInvalidNameError};
    }
    return converted;
}

}  // namespace trellis
