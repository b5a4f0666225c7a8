// The XML to JSON conversion of the notification engine's command data: an XML
// text read by rapidxml becomes a JSON text of its elements, attributes and
// character data. Used by the message router. Any thread: each thread
// converts in memory of its own, which it keeps for its next conversions (up
// to kMaxXmlToJsonKeptBytes, and past it what its recent conversions needed)
// and gives up when it exits.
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
// writer recurse once per open element, so deeper input is refused
// before it is parsed; the limit is libxml2's default, the one XMLParser has.
inline constexpr int kMaxXmlToJsonDepth = 256;

// Memory a thread keeps between its conversions however long it waits for
// the next: the UTF-8 copy, the node pool, the member lists and the output
// buffer together. A 1 MB notification document leaves about 13 MB behind
// through the UTF-16 entry (10 MB through the UTF-8 one), so documents up to
// about 3 MB keep all of theirs.
inline constexpr std::size_t kMaxXmlToJsonKeptBytes = 32u << 20;

// Past kMaxXmlToJsonKeptBytes, a thread keeps, part by part, what one of its
// last kXmlToJsonRecentConversions conversions needed, counting those that
// ended within kXmlToJsonRecentSeconds: large documents in a row reuse the
// same memory, already faulted in, and after a large one the thread gives
// the large memory up at the end of the fourth smaller conversion, or of the
// first that ends more than kXmlToJsonRecentSeconds after it. A thread that
// stops converting keeps it until it exits, or until the library is
// unloaded (no timer runs to give it up).
inline constexpr std::size_t kXmlToJsonRecentConversions = 4;
inline constexpr int kXmlToJsonRecentSeconds = 10;

// Bytes of memory the calling thread keeps now for its next conversion.
std::size_t xmlToJsonKeptBytes();

}  // namespace trellis
