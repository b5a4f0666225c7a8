// The safe load: libxml2 parses with network, external subsets and external
// entities all off; one walk over the tree afterwards drops whitespace-only
// text and measures what the entity references would expand to, since
// libxml2 leaves references in the tree and expands them on every read.
#include "xml/xml_document_load.h"

#include <libxml/parser.h>

#include <climits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace trellis {
namespace {

// libxml2's process-wide set-up, once and thread-safe, before the first parse.
void ensureXmlLibraryInitialized() {
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

constexpr int kParseOptions =
    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_IGNORE_ENC;

// Deeper nesting of entities than libxml2 itself allows is never measured.
constexpr int kMaxEntityNesting = 64;

struct ParserContextFree {
    void operator()(xmlParserCtxt* context) const noexcept { xmlFreeParserCtxt(context); }
};

struct DocumentFree {
    void operator()(xmlDoc* document) const noexcept { xmlFreeDoc(document); }
};

// What the parser reported beyond its own well-formedness flags.
struct ParseReport {
    bool refused = false;
};

// Every parser report lands here instead of on standard error. An undeclared
// entity is only a warning to libxml2 when a document type might have
// declared it externally; since that is never loaded, it refuses the text.
void onParserReport(void* userData, xmlErrorPtr error) {
    const auto* context = static_cast<const xmlParserCtxt*>(userData);
    auto* report = context != nullptr ? static_cast<ParseReport*>(context->_private) : nullptr;
    if (report == nullptr || error == nullptr) return;
    if (error->level >= XML_ERR_ERROR || error->code == XML_WAR_UNDECLARED_ENTITY) {
        report->refused = true;
    }
}

xmlParserInputPtr refuseExternalResource(void*, const xmlChar*, const xmlChar*) { return nullptr; }

// The next node after `node`'s subtree in document order, within `top`.
xmlNode* following(xmlNode* node, const xmlNode* top) {
    while (node != nullptr && node != top) {
        if (node->next != nullptr) return node->next;
        node = node->parent;
    }
    return nullptr;
}

bool isDroppableBlank(xmlNode* text) {
    return xmlIsBlankNode(text) != 0 && xmlNodeGetSpacePreserve(text->parent) != 1;
}

// Adds up, over every entity reference of the document, the replacement
// text that reading it would produce, stopping at kMaxEntityExpansion.
class ExpansionBudget {
public:
    explicit ExpansionBudget(xmlDoc* doc) : document(doc) {}

    // False when the reference is unsafe or the budget is spent.
    bool charge(const xmlNode* reference) {
        const std::optional<std::size_t> size = expansionOf(reference, 0);
        if (!size) return false;
        spent += *size;
        return spent <= kMaxEntityExpansion;
    }

    bool chargeAttributes(const xmlNode* element) {
        for (const xmlAttr* attribute = element->properties; attribute != nullptr;
             attribute = attribute->next) {
            for (const xmlNode* part = attribute->children; part != nullptr; part = part->next) {
                if (part->type == XML_ENTITY_REF_NODE && !charge(part)) return false;
            }
        }
        return true;
    }

private:
    std::optional<std::size_t> expansionOf(const xmlNode* reference, int nesting) {
        const xmlEntity* entity = xmlGetDocEntity(document, reference->name);
        if (entity == nullptr || nesting > kMaxEntityNesting) return std::nullopt;
        if (entity->etype == XML_INTERNAL_PREDEFINED_ENTITY) {
            return static_cast<std::size_t>(xmlStrlen(entity->content));
        }
        if (entity->etype != XML_INTERNAL_GENERAL_ENTITY) return std::nullopt;  // external
        const auto known = measured.find(entity);
        if (known != measured.end()) return known->second;
        if (!inProgress.insert(entity).second) return std::nullopt;  // a loop

        std::optional<std::size_t> size = contentSize(entity->children, nesting);
        inProgress.erase(entity);
        if (size) measured.emplace(entity, *size);
        return size;
    }

    // The text under the sibling list starting at `first`, as the content
    // reading of a reference walks it.
    std::optional<std::size_t> contentSize(const xmlNode* first, int nesting) {
        std::size_t size = 0;
        std::vector<const xmlNode*> pending;
        for (const xmlNode* node = first; node != nullptr; node = node->next)
            pending.push_back(node);
        while (!pending.empty()) {
            const xmlNode* node = pending.back();
            pending.pop_back();
            if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
                size += static_cast<std::size_t>(xmlStrlen(node->content));
            } else if (node->type == XML_ENTITY_REF_NODE) {
                const std::optional<std::size_t> nested = expansionOf(node, nesting + 1);
                if (!nested) return std::nullopt;
                size += *nested;
            } else if (node->type == XML_ELEMENT_NODE) {
                for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
                    pending.push_back(child);
                }
            }
            if (size > kMaxEntityExpansion) return std::nullopt;
        }
        return size;
    }

    xmlDoc* document;
    std::size_t spent = 0;
    std::map<const xmlEntity*, std::size_t> measured;
    std::set<const xmlEntity*> inProgress;
};

// Drops whitespace-only text and checks every entity reference; false when
// the document must be refused.
bool settleTree(xmlDoc* document) {
    ExpansionBudget budget(document);
    xmlNode* const top = xmlDocGetRootElement(document);
    xmlNode* node = top;
    while (node != nullptr) {
        xmlNode* next = nullptr;
        switch (node->type) {
            case XML_ELEMENT_NODE:
                if (!budget.chargeAttributes(node)) return false;
                next = node->children != nullptr ? node->children : following(node, top);
                break;
            case XML_TEXT_NODE:
                next = following(node, top);
                if (isDroppableBlank(node)) {
                    xmlUnlinkNode(node);
                    xmlFreeNode(node);
                }
                break;
            case XML_ENTITY_REF_NODE:  // its children pointer leads to the declaration
                if (!budget.charge(node)) return false;
                next = following(node, top);
                break;
            default: next = following(node, top); break;
        }
        node = next;
    }
    return true;
}

}  // namespace

LoadResult loadDocument(const std::u16string& text) {
    ensureXmlLibraryInitialized();
    LoadResult result;
    if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX) / sizeof(char16_t)) {
        return result;
    }
    const std::unique_ptr<xmlParserCtxt, ParserContextFree> context(xmlNewParserCtxt());
    if (!context || context->sax == nullptr) {
        result.status = LoadStatus::NotCreated;
        return result;
    }
    ParseReport report;
    context->_private = &report;
    context->sax->serror = onParserReport;
    context->sax->resolveEntity = refuseExternalResource;
    context->sax->externalSubset = nullptr;

    const QuietGenericReports quiet;
    // UTF-16 code units in this platform's byte order, little-endian.
    std::unique_ptr<xmlDoc, DocumentFree> document(
        xmlCtxtReadMemory(context.get(), reinterpret_cast<const char*>(text.data()),
                          static_cast<int>(text.size() * sizeof(char16_t)), nullptr, "UTF-16LE",
                          kParseOptions));
    if (!document || context->wellFormed == 0 || context->nsWellFormed == 0 || report.refused ||
        xmlDocGetRootElement(document.get()) == nullptr || !settleTree(document.get())) {
        return result;
    }
    result.status = LoadStatus::Loaded;
    result.document = DocumentPtr(document.release(), DocumentFree());
    return result;
}

}  // namespace trellis
