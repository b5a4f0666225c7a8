// The XML to JSON conversion's two entry points: the UTF-16 one the router
// calls and the UTF-8 one under it, which parses with rapidxml (no parse
// flags, in place) and writes the JSON with rapidjson's compact writer.
// Both work in the calling thread's kept memory (xml_to_json_memory.h).
// Nothing thrown by either library leaves this file.
#include "xml/xml_to_json.h"

#include <cstring>
#include <limits>
#include <new>
#include <string_view>

#include "util/string_utils.h"
#include "xml/xml_json_writer.h"
#include "xml/xml_nesting.h"
#include "xml/xml_to_json_memory.h"

namespace trellis {
namespace {

// rapidjson counts a string's length in 32 bits.
constexpr std::size_t kMaxTextBytes = std::numeric_limits<rapidjson::SizeType>::max();

bool convertible(const char* text, std::size_t length) {
    return length <= kMaxTextBytes && nestingWithin(text, length, kMaxXmlToJsonDepth);
}

// The JSON of `text` (`length` bytes), in `memory` until the lease ends;
// empty when rapidxml rejects the text or memory runs out. The output is
// sized for the text's own length: a document's JSON is usually shorter.
std::string_view writeJson(char* text, std::size_t length, XmlToJsonMemory& memory) {
    try {
        const XmlDocument& document = memory.parse(text);
        JsonWriter writer(memory.output(length));
        writeJsonOf(document, writer, memory.scratch());
        return memory.json();
    } catch (...) {  // rapidxml::parse_error, std::bad_alloc
        return {};
    }
}

}  // namespace

std::string xmlToJsonUtf8(char* text) {
    if (text == nullptr) return {};
    const std::size_t length = std::strlen(text);
    if (!convertible(text, length)) return {};
    try {
        const XmlToJsonMemory::Lease memory;
        return std::string(writeJson(text, length, *memory));
    } catch (const std::bad_alloc&) {
        return {};
    }
}

bool convertXmlToJson(std::u16string& text) {
    try {
        const XmlToJsonMemory::Lease memory;
        TextBuffer& utf8 = memory->utf8Copy();
        if (!StringUtils::NativeToUTF8(text, utf8)) return false;
        if (!convertible(utf8.data(), utf8.size())) return false;
        const std::string_view json = writeJson(utf8.data(), utf8.size(), *memory);
        if (json.empty()) return false;
        return StringUtils::UTF8ToNative(json, text);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

std::size_t xmlToJsonKeptBytes() { return XmlToJsonMemory::keptBytesOfThisThread(); }

}  // namespace trellis
