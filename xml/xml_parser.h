// XMLParser: one short-lived XML document for loading, querying, building
// and serialising, on libxml2 with XPath 1.0 queries. Every XML text Trellis
// reads goes through it except the XML to JSON conversion's. Create one on the
// stack, load one text, use it and let it go; it belongs to the thread that
// made it. No operation throws: failures are results (false, a null handle,
// an empty or partial map) and are logged through the utility log function
// with category "XMLParser".
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "xml/xml_handles.h"

struct _xmlXPathContext;

namespace trellis {

class XMLParser {
public:
    XMLParser() noexcept = default;
    ~XMLParser();
    XMLParser(const XMLParser&) = delete;
    XMLParser& operator=(const XMLParser&) = delete;

    // Loading (xml_parser.cpp).

    // Parses `xmlText` and makes it this parser's document. False, without a
    // message, when the text is not well-formed or unsafe to read (external
    // entities, unbounded entity expansion); the document loaded before, if
    // any, then stays.
    bool initWithXMLString(const std::u16string& xmlText);

    // Queries (xml_parser_query.cpp). Each query is an XPath 1.0 expression
    // evaluated with the document as context node. Outputs are written only
    // on success.

    // True when the query selects at least one node; silent when not loaded.
    bool nodeExistsXQuery(const std::u16string& query);
    // The descendant text of the first node selected (an attribute's value).
    bool stringValueForXQuery(const std::u16string& query, std::u16string& value);
    // The first child's text when it is a text node, else its markup.
    bool getNodeFirstChildString(XMLNode node, std::u16string& value);
    // The first node selected, when it is an element.
    XMLElement getNodeForXQuery(const std::u16string& query);
    // Every node selected; null when none. `count`, when given, is set to 0
    // first and then to the list's length.
    XMLNodeList getNodeListForXQuery(const std::u16string& query, int32_t* count = nullptr);
    // The list's node at `index`, when it exists and is an element.
    XMLElement getNodeAtIndexFromNodeList(XMLNodeList list, int32_t index);
    // Attribute name → value (namespace declarations included).
    StringMap getAttrsMapOfNode(XMLNode node);
    // Child name → child text, for children whose text is not empty; the
    // first of two children with the same name wins.
    StringMap getMapFromNode(XMLNode node);

    // Building and serialising (xml_parser_build.cpp).

    // The document element; `root` is left as it was when not loaded.
    bool getRootNode(XMLElement& root);
    // Appends `newNode` as `node`'s last child. A node of another document
    // is copied in; that document may go right afterwards.
    bool addChildToNode(XMLNode newNode, XMLNode node);
    // Appends a new element `name` holding `text` (none when empty) to `node`.
    bool addChildToNode(const std::u16string& name, const std::u16string& text, XMLNode node);
    // Sets (or replaces) the attribute `name` of `element`.
    bool addAttributeToNode(XMLElement element, const std::u16string& name,
                            const std::u16string& value);
    // The markup of the node's first child.
    bool getNodeXMLString(XMLNode node, std::u16string& markup);
    // The markup of the whole document: its root element, no declaration.
    bool getXMLString(std::u16string& markup);

private:
    // Runs `query` on the document; throws DomError.
    std::shared_ptr<const NodeListData> select(const std::u16string& query);

    // Null until a text loads. libxml2 needs no per-thread set-up, so there
    // is nothing for a parser to initialise or undo on its thread.
    std::shared_ptr<_xmlDoc> document;
    // Made on the first query of `document` and dropped with it: setting up
    // an XPath context costs several times what a short query does.
    std::shared_ptr<_xmlXPathContext> queryContext;
};

}  // namespace trellis
