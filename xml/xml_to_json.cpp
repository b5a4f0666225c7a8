// The XML to JSON conversion's two entry points: the UTF-16 one the router
// calls and the UTF-8 one under it, which parses with rapidxml (no parse
// flags, in place) and writes the value tree with rapidjson's compact writer.
// Both work in the calling thread's kept memory (xml_to_json_memory.h).
// Nothing thrown by either library leaves this file.
#include "xml/xml_to_json.h"

#include <rapidxml/rapidxml.hpp>

#include <cstring>
#include <limits>
#include <new>
#include <string_view>

#include "util/string_utils.h"
#include "xml/xml_json_tree.h"
#include "xml/xml_nesting.h"
#include "xml/xml_to_json_memory.h"

namespace trellis {
namespace {

// rapidjson counts a string's length in 32 bits.
constexpr std::size_t kMaxTextBytes = std::numeric_limits<rapidjson::SizeType>::max();

bool convertible(const char* text, std::size_t length) {
    return length <= kMaxTextBytes && nestingWithin(text, length, kMaxXmlToJsonDepth);
}

// The JSON of `text`, in `memory`'s output buffer until the lease ends; empty
// when rapidxml rejects the text or memory runs out.
std::string_view writeJson(char* text, XmlToJsonMemory& memory) {
    try {
        XmlDocument& document = memory.parse(text);
        JsonAllocator allocator(memory.arena());
        const JsonValue result = jsonTreeOf(document, allocator);
        JsonWriter writer(memory.output());
        result.Accept(writer);
        return memory.output().text();
    } catch (...) {  // rapidxml::parse_error, std::bad_alloc
        return {};
    }
}

}  // namespace

std::string xmlToJsonUtf8(char* text) {
    if (text == nullptr || !convertible(text, std::strlen(text))) return {};
    try {
        const XmlToJsonMemory::Lease memory;
        return std::string(writeJson(text, *memory));
    } catch (const std::bad_alloc&) {  // no set or no result
        return {};
    }
}

bool convertXmlToJson(std::u16string& text) {
    try {
        const XmlToJsonMemory::Lease memory;
        TextBuffer& utf8 = memory->utf8Copy();
        if (!StringUtils::NativeToUTF8(text, utf8)) return false;
        if (!convertible(utf8.data(), utf8.text().size())) return false;
        const std::string_view json = writeJson(utf8.data(), *memory);
        if (json.empty()) return false;
        return StringUtils::UTF8ToNative(json, text);
    } catch (const std::bad_alloc&) {  // no set for this thread
        return false;
    }
}

std::size_t xmlToJsonKeptBytes() { return XmlToJsonMemory::keptBytesOfThisThread(); }

}  // namespace trellis
