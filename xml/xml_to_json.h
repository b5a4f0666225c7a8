// The XML to JSON conversion of the notification engine's command data: an XML
// text read by rapidxml becomes a JSON text of its elements, attributes and
// character data. Used by the message router. Any thread: each thread
// converts in memory of its own, which it keeps for its next conversion (up
// to kMaxXmlToJsonKeptBytes) and gives up when it exits.
#pragma once

#include <cstddef>
#include <string>

namespace trellis {

// Converts the XML `text` into its JSON form in place and returns true. A text
// that cannot be converted (the XML parser rejects it, it nests elements more
// than kMaxXmlToJsonDepth deep, or a UTF-16/UTF-8 conversion fails) is left
// as it was, and the result is false. An empty text gives "{}".
bool convertXmlToJson(std::u16string& text);

// The JSON (UTF-8) of the NUL-terminated UTF-8 XML `text`, which is parsed in
// place and so is overwritten: pass a private copy. An empty string when the
// text cannot be converted (null, rejected by the parser, nested too deep);
// a converted text is never empty, it is at least "{}".
std::string xmlToJsonUtf8(char* text);

// Deepest element nesting that the conversion accepts. The parser and the
// value tree recurse once per open element, so deeper input is refused
// before it is parsed; the limit is libxml2's default, the one XMLParser has.
inline constexpr int kMaxXmlToJsonDepth = 256;

// Most memory a thread keeps between its conversions: the UTF-8 copy, the
// node pool, the value tree's arena and the output buffer together. A 1 MB
// notification document leaves about 21 MB behind through the UTF-16 entry
// (18 MB through the UTF-8 one), so documents up to about 1.5 MB keep their
// memory; a conversion that would leave more behind gives all of it up, and
// the next one starts afresh.
inline constexpr std::size_t kMaxXmlToJsonKeptBytes = 32u << 20;

// Bytes of memory the calling thread keeps now for its next conversion.
std::size_t xmlToJsonKeptBytes();

}  // namespace trellis
