// Quoting of the peers' texts for one line of output.
#include "util/quoted_text.h"

#include "util/control_escape.h"
#include "util/utf8_codec.h"

namespace trellis {

std::string quoted(const std::string& text) {
    // The UTF-8 decoder stops at a NUL byte, which the text may hold.
    std::u16string wide;
    for (std::size_t start = 0;;) {
        const std::size_t nul = text.find('\0', start);
        trellis::appendDecoded(text.substr(start, nul - start).c_str(), wide);
        if (nul == std::string::npos) break;
        wide.push_back(u'\0');
        start = nul + 1;
    }
    std::u16string shown = u"\"";
    for (const char16_t unit : controlEscaped(wide, EscapeMode::Reversible)) {
        if (unit == u'"') shown.push_back(u'\\');
        shown.push_back(unit);
    }
    shown.push_back(u'"');
    return trellis::fromUtf16Units(shown);
}

}  // namespace trellis
