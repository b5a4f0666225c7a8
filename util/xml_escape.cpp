// The one XML text escaper, for UTF-8 and UTF-16 texts: one template over the
// code unit, since the rules only ever look at ASCII units.
#include "util/xml_escape.h"

#include <cstdint>
#include <type_traits>

namespace trellis {
namespace {

template <typename Unit>
void appendAscii(std::basic_string<Unit>& out, std::string_view ascii) {
    for (char c : ascii) out.push_back(static_cast<Unit>(c));
}

// U+FFFD in the text's own encoding.
void appendReplacement(std::string& out) { out += "\xEF\xBF\xBD"; }
void appendReplacement(std::u16string& out) { out.push_back(u'\uFFFD'); }

template <typename Unit>
std::basic_string<Unit> escapedText(std::basic_string_view<Unit> text, XmlWhiteSpace whiteSpace) {
    const bool references = whiteSpace == XmlWhiteSpace::AsReferences;
    std::basic_string<Unit> out;
    out.reserve(text.size());
    for (Unit unit : text) {
        switch (unit) {
            case '&': appendAscii(out, "&amp;"); break;
            case '<': appendAscii(out, "&lt;"); break;
            case '>': appendAscii(out, "&gt;"); break;
            case '"': appendAscii(out, "&quot;"); break;
            case '\'': appendAscii(out, "&apos;"); break;
            case '\t': references ? appendAscii(out, "&#9;") : out.push_back(unit); break;
            case '\n': references ? appendAscii(out, "&#10;") : out.push_back(unit); break;
            case '\r': references ? appendAscii(out, "&#13;") : out.push_back(unit); break;
            case ' ': references ? appendAscii(out, "&#32;") : out.push_back(unit); break;
            default:
                // Units are compared as numbers: char may be signed, and bytes
                // from 0x80 up belong to UTF-8 sequences.
                if (static_cast<uint32_t>(static_cast<std::make_unsigned_t<Unit>>(unit)) < 0x20) {
                    appendReplacement(out);
                } else {
                    out.push_back(unit);
                }
                break;
        }
    }
    return out;
}

}  // namespace

std::string xmlEscaped(std::string_view text, XmlWhiteSpace whiteSpace) {
    return escapedText(text, whiteSpace);
}

std::u16string xmlEscaped(std::u16string_view text, XmlWhiteSpace whiteSpace) {
    return escapedText(text, whiteSpace);
}

}  // namespace trellis
