// The XML to JSON conversion's two entry points: the UTF-16 one the router
// calls and the UTF-8 one under it, which parses with rapidxml (no parse
// flags, in place) and writes the value tree with rapidjson's compact writer.
// Nothing thrown by either library leaves this file.
#include "xml/xml_to_json.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <rapidxml/rapidxml.hpp>

#include <cstring>
#include <limits>
#include <memory>

#include "util/string_utils.h"
#include "xml/xml_json_tree.h"
#include "xml/xml_nesting.h"

namespace trellis {
namespace {

// rapidjson counts a string's length in 32 bits.
constexpr std::size_t kMaxTextBytes = std::numeric_limits<rapidjson::SizeType>::max();

std::string compactJsonOf(const JsonValue& value) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace

std::string xmlToJsonUtf8(char* text) {
    if (text == nullptr || std::strlen(text) > kMaxTextBytes) return {};
    if (!nestingWithin(text, kMaxXmlToJsonDepth)) return {};
    try {
        // The document holds a 64 KB node pool of its own: too much for the
        // stack of a thread that the host or the messaging library chose.
        auto document = std::make_unique<rapidxml::xml_document<char>>();
        document->parse<0>(text);
        JsonAllocator allocator;
        const JsonValue result = jsonTreeOf(*document, allocator);
        return compactJsonOf(result);
    } catch (...) {  // rapidxml::parse_error, std::bad_alloc
        return {};
    }
}

bool convertXmlToJson(std::u16string& text) {
    std::string utf8;
    if (!StringUtils::NativeToUTF8(text, utf8)) return false;
    const std::string json = xmlToJsonUtf8(utf8.data());
    if (json.empty()) return false;
    return StringUtils::UTF8ToNative(json.c_str(), text);
}

}  // namespace trellis
