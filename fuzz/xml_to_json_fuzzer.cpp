// Fuzz target of the XML to JSON conversion: the input bytes are the XML text,
// given to the UTF-8 entry (xmlToJsonUtf8) and, read as UTF-16 units, to the
// one the router calls (convertXmlToJson). Whatever the text, both answer; a
// converted text is one JSON object, a second conversion in the memory the
// thread kept from the first gives the same, and for well-formed UTF-8 both
// entries agree.
#include <rapidjson/document.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "util/string_utils.h"
#include "xml/xml_to_json.h"

namespace {

using trellis::fuzz::require;

bool isJsonObject(const std::string& json) {
    rapidjson::Document document;
    document.Parse(json.c_str(), json.size());
    return !document.HasParseError() && document.IsObject();
}

void checkUtf8Entry(const std::string& input) {
    std::string text = input;  // parsed in place
    const std::string json = trellis::xmlToJsonUtf8(text.data());
    if (json.empty()) return;  // refused
    require(isJsonObject(json), "xmlToJsonUtf8 wrote something other than a JSON object");
    std::string again = input;
    require(trellis::xmlToJsonUtf8(again.data()) == json, "a second conversion differs");

    const std::string xml = trellis::fuzz::untilNul(input);
    if (!trellis::fuzz::isWellFormedUtf8(xml)) return;
    std::u16string wide;
    require(trellis::StringUtils::UTF8ToNative(xml.c_str(), wide), "UTF8ToNative refused");
    require(trellis::convertXmlToJson(wide), "convertXmlToJson refused what xmlToJsonUtf8 took");
    std::u16string expected;
    trellis::StringUtils::UTF8ToNative(json.c_str(), expected);
    require(wide == expected, "the UTF-16 and UTF-8 entries disagree");
}

void checkUtf16Entry(const std::u16string& input) {
    std::u16string text = input;
    if (trellis::convertXmlToJson(text)) {
        std::string json;
        require(trellis::StringUtils::NativeToUTF8(text, json), "NativeToUTF8 refused");
        require(isJsonObject(json), "convertXmlToJson wrote something other than a JSON object");
    } else {
        require(text == input, "a refused conversion changed its text");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    checkUtf8Entry(std::string(reinterpret_cast<const char*>(data), size));
    checkUtf16Entry(trellis::fuzz::wideFromBytes(std::vector<uint8_t>(data, data + size)));
    return 0;
}
