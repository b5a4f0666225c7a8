// Quoting and escaping of the peers' texts.
#include "kestrel/printable_text.h"

namespace kestrel {

// Rewrites texts byte by byte for two kinds of output, a quoted line and XML. Both functions build
// a new string in one pass over the input and share nothing. Bytes from 0x80 up are copied as they
// are, so UTF-8 sequences come through whole.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                // Where char is signed, bytes from 0x80 up are negative and would compare below
                // 0x20; the cast keeps UTF-8 text out of this branch.
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                    static const char kHex[] = "0123456789abcdef";
                    out += "\\x";
                    // High digit first: the byte 0x1b gives '1' and then 'b', written as \x1b.
                    out.push_back(kHex[(c >> 4) & 0xF]);
                    out.push_back(kHex[c & 0xF]);
                } else {
                    out.push_back(c);
                }
                break;
        }
    }
    return out + "\"";
}

std::string xmlEscaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            // The output is never read again, so the ampersand that begins an inserted entity is
            // not escaped a second time.
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out.push_back(c); break;
        }
    }
    return out;
}

}  // namespace kestrel
