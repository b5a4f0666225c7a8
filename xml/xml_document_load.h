// Loading an XML text from another process into a libxml2 document, safely:
// nothing is read from a file or the network, and whatever is not
// well-formed, or would expand without bound, is refused. Used by
// XMLParser::initWithXMLString. Any thread; each call has its own context.
#pragma once

#include <cstddef>
#include <string>

#include "xml/xml_dom.h"

namespace trellis {

// Most bytes of entity replacement text that reading a whole loaded document
// may bring in, counting every reference. libxml2 refuses nested entity
// bombs while parsing but not a large entity referenced many times.
inline constexpr std::size_t kMaxEntityExpansion = std::size_t{1} << 20;

enum class LoadStatus {
    Loaded,
    NotCreated,  // no parser could be made (allocation failure)
    Refused,     // not well-formed, or unsafe to read
};

struct LoadResult {
    LoadStatus status = LoadStatus::Refused;
    DocumentPtr document;  // set when Loaded
};

// Parses `text` (UTF-16, any encoding declaration ignored). Refused: every
// well-formedness and namespace error; an entity that is undeclared,
// external or would push the document's entity expansion past
// kMaxEntityExpansion. A document type is kept but its external subset is
// never loaded. Whitespace-only text nodes are dropped except under
// xml:space="preserve"; all other text stays as it stands.
LoadResult loadDocument(const std::u16string& text);

}  // namespace trellis
