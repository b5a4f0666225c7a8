// XMLParser's lifetime and loading.
#include "xml/xml_parser.h"

#include "xml/xml_document_load.h"
#include "xml/xml_parser_internal.h"

namespace trellis {

using xmldom::CaughtMessages;
using xmldom::runCaught;

namespace {

constexpr CaughtMessages kInitCaught{
    u"Caught exception in ... initWithXMLString. com error:%x  system error:%d",
    u"Caught exception in ... initWithXMLString. error:%d"};

}  // namespace

// Handles still held elsewhere keep the document alive past the parser.
XMLParser::~XMLParser() = default;

bool XMLParser::initWithXMLString(const std::u16string& xmlText) {
    return runCaught(kInitCaught, false, [&] {
        xmldom::LoadResult result = xmldom::loadDocument(xmlText);
        if (result.status == xmldom::LoadStatus::NotCreated) {
            utilityLog(LogLevel::Warn, xmldom::kCategory,
                       u"Failed in MSXML create instance error:%d", errno);
            return false;
        }
        if (result.status != xmldom::LoadStatus::Loaded) return false;
        queryContext.reset();
        document = std::move(result.document);
        return true;
    });
}

std::shared_ptr<const xmldom::NodeListData> XMLParser::select(const std::u16string& query) {
    if (!document) throw xmldom::DomError{xmldom::kNullHandleError};
    if (!queryContext) queryContext = xmldom::newQueryContext(document.get());
    return xmldom::selectNodes(document, *queryContext, query);
}

}  // namespace trellis
