// Nesting scan: follows rapidxml's reading of markup (no parse flags) step for
// step, with its own character tables, but counts open elements instead of
// building nodes. Wherever '<' or "</" does not start a tag for rapidxml (in a
// comment, a CDATA section, an attribute value, a declaration or processing
// instruction, a document type) it does not for the scan either, so closing
// tags hidden there cannot lower the count. Runs of character data, names and
// attribute values are crossed sixteen bytes at a time (SSE2).
#include "xml/xml_nesting.h"

#include <rapidxml/rapidxml.hpp>

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace trellis {
namespace {

using CharTables = rapidxml::internal::lookup_tables<0>;

bool isWhitespace(char c) {
    return CharTables::lookup_whitespace[static_cast<unsigned char>(c)] != 0;
}
bool isNodeNameChar(char c) {
    return CharTables::lookup_node_name[static_cast<unsigned char>(c)] != 0;
}
bool isAttributeNameChar(char c) {
    return CharTables::lookup_attribute_name[static_cast<unsigned char>(c)] != 0;
}

#if defined(__SSE2__)
__m128i load16(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

unsigned bitsOf(__m128i bytes) { return static_cast<unsigned>(_mm_movemask_epi8(bytes)); }

// The bytes of the 16 at `p` that may end a node name: those up to U+0020
// (the table decides which of them do), '/', '>' and '?'.
unsigned nodeNameEndCandidates(const char* p) {
    const __m128i bytes = load16(p);
    const __m128i space = _mm_set1_epi8(' ');
    const __m128i upToSpace = _mm_cmpeq_epi8(_mm_max_epu8(bytes, space), space);
    const __m128i slash = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('/'));
    // '>' is 3E and '?' is 3F: one compare once the low bit is set.
    const __m128i closing =
        _mm_cmpeq_epi8(_mm_or_si128(bytes, _mm_set1_epi8(1)), _mm_set1_epi8('?'));
    return bitsOf(_mm_or_si128(upToSpace, _mm_or_si128(slash, closing)));
}
#endif

bool startsWith(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

class NestingScan {
public:
    NestingScan(const char* text, std::size_t length, int maxDepth)
        : at_(text), end_(text + length), maxDepth_(maxDepth) {}

    bool run() {
        skipByteOrderMark();
        for (;;) {
            if (depth_ == 0) {
                skipWhitespace();
                if (*at_ == '\0') return true;
                if (*at_ != '<') return false;
                ++at_;
                if (!markup()) return false;
            } else {
                skipTo('<');  // character data
                if (*at_ == '\0') return false;
                if (at_[1] == '/') {
                    if (!closingTag()) return false;
                } else {
                    ++at_;
                    if (!markup()) return false;
                }
            }
        }
    }

private:
    void skipByteOrderMark() {
        if (static_cast<unsigned char>(at_[0]) == 0xEF &&
            static_cast<unsigned char>(at_[1]) == 0xBB &&
            static_cast<unsigned char>(at_[2]) == 0xBF) {
            at_ += 3;
        }
    }

    void skipWhitespace() {
        while (isWhitespace(*at_)) ++at_;
    }

    // To the next `c`, or to the NUL at the end.
    void skipTo(char c) {
#if defined(__SSE2__)
        const __m128i wanted = _mm_set1_epi8(c);
        for (; end_ - at_ >= 16; at_ += 16) {
            if (const unsigned found = bitsOf(_mm_cmpeq_epi8(load16(at_), wanted))) {
                at_ += __builtin_ctz(found);
                return;
            }
        }
#endif
        while (at_ != end_ && *at_ != c) ++at_;
    }

    void skipNodeName() {
#if defined(__SSE2__)
        for (; end_ - at_ >= 16; at_ += 16) {
            for (unsigned candidates = nodeNameEndCandidates(at_); candidates != 0;
                 candidates &= candidates - 1) {
                const int at = __builtin_ctz(candidates);
                if (!isNodeNameChar(at_[at])) {
                    at_ += at;
                    return;
                }
            }
        }
#endif
        while (isNodeNameChar(*at_)) ++at_;
    }

    // Moves past the next `terminator`; false when the text ends first.
    bool skipPast(const char* terminator) {
        const std::size_t length = std::strlen(terminator);
        while (std::strncmp(at_, terminator, length) != 0) {
            if (*at_ == '\0') return false;
            ++at_;
        }
        at_ += length;
        return true;
    }

    // At the character after '<'.
    bool markup() {
        switch (*at_) {
            case '?': ++at_; return skipPast("?>");
            case '!': return exclamationMarkup();
            default: return element();
        }
    }

    // At '!': a comment, a CDATA section, a document type or another "<!...>".
    bool exclamationMarkup() {
        if (startsWith(at_, "!--")) {
            at_ += 3;
            return skipPast("-->");
        }
        if (startsWith(at_, "![CDATA[")) {
            at_ += 8;
            return skipPast("]]>");
        }
        if (startsWith(at_, "!DOCTYPE") && isWhitespace(at_[8])) {
            at_ += 9;
            return documentType();
        }
        ++at_;
        skipTo('>');
        return skipPast(">");
    }

    bool documentType() {
        while (*at_ != '>') {
            if (*at_ == '\0') return false;
            if (*at_ == '[') {
                ++at_;
                if (!skipBracketedSubset()) return false;
            } else {
                ++at_;
            }
        }
        ++at_;
        return true;
    }

    // After an opening '[': up to and past its matching ']'.
    bool skipBracketedSubset() {
        for (int open = 1; open > 0; ++at_) {
            if (*at_ == '\0') return false;
            if (*at_ == '[') ++open;
            if (*at_ == ']') --open;
        }
        return true;
    }

    // At the element's name, after '<'.
    bool element() {
        const char* name = at_;
        skipNodeName();
        if (at_ == name) return false;
        skipWhitespace();
        if (!attributes()) return false;
        if (*at_ == '>') {
            ++at_;
            return ++depth_ <= maxDepth_;
        }
        if (at_[0] == '/' && at_[1] == '>') {
            at_ += 2;
            return true;
        }
        return false;
    }

    bool attributes() {
        while (isAttributeNameChar(*at_)) {
            while (isAttributeNameChar(*at_)) ++at_;
            skipWhitespace();
            if (*at_ != '=') return false;
            ++at_;
            skipWhitespace();
            const char quote = *at_;
            if (quote != '"' && quote != '\'') return false;
            ++at_;
            skipTo(quote);
            if (*at_ != quote) return false;
            ++at_;
            skipWhitespace();
        }
        return true;
    }

    // At "</". rapidxml (no flags) does not compare the name with the open
    // tag; it reads name characters and white space and wants '>' next, which
    // is the first '>' when the tag is well formed. When it is not, rapidxml
    // stops at this tag, so no count beyond it matters.
    bool closingTag() {
        at_ += 2;
        skipTo('>');
        if (*at_ != '>') return false;
        ++at_;
        --depth_;
        return true;
    }

    const char* at_;
    const char* const end_;  // the NUL
    const int maxDepth_;
    int depth_ = 0;
};

}  // namespace

bool nestingWithin(const char* text, std::size_t length, int maxDepth) {
    return NestingScan(text, length, maxDepth).run();
}

}  // namespace trellis
