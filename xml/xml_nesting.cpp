// Nesting scan: follows rapidxml's reading of markup (no parse flags) step for
// step, with its own character tables, but counts open elements instead of
// building nodes. Wherever '<' or "</" does not start a tag for rapidxml (in a
// comment, a CDATA section, an attribute value, a declaration or processing
// instruction, a document type) it does not for the scan either, so closing
// tags hidden there cannot lower the count.
#include "xml/xml_nesting.h"

#include <rapidxml/rapidxml.hpp>

#include <cstring>

namespace trellis {
namespace {

using CharTables = rapidxml::internal::lookup_tables<0>;

bool isWhitespace(char c) { return CharTables::lookup_whitespace[static_cast<unsigned char>(c)] != 0; }
bool isNodeNameChar(char c) { return CharTables::lookup_node_name[static_cast<unsigned char>(c)] != 0; }
bool isAttributeNameChar(char c) {
    return CharTables::lookup_attribute_name[static_cast<unsigned char>(c)] != 0;
}

bool startsWith(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

class NestingScan {
public:
    NestingScan(const char* text, int maxDepth) : at_(text), maxDepth_(maxDepth) {}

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
                at_ += std::strcspn(at_, "<");  // character data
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
        if (static_cast<unsigned char>(at_[0]) == 0xEF && static_cast<unsigned char>(at_[1]) == 0xBB &&
            static_cast<unsigned char>(at_[2]) == 0xBF) {
            at_ += 3;
        }
    }

    void skipWhitespace() {
        while (isWhitespace(*at_)) ++at_;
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
        case '?':
            ++at_;
            return skipPast("?>");
        case '!':
            return exclamationMarkup();
        default:
            return element();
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
        at_ += std::strcspn(at_, ">");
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
        while (isNodeNameChar(*at_)) ++at_;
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
            at_ += std::strcspn(at_, quote == '"' ? "\"" : "'");
            if (*at_ != quote) return false;
            ++at_;
            skipWhitespace();
        }
        return true;
    }

    // At "</". rapidxml (no flags) does not compare the name with the open tag.
    bool closingTag() {
        at_ += 2;
        while (isNodeNameChar(*at_)) ++at_;
        skipWhitespace();
        if (*at_ != '>') return false;
        ++at_;
        --depth_;
        return true;
    }

    const char* at_;
    const int maxDepth_;
    int depth_ = 0;
};

}  // namespace

bool nestingWithin(const char* text, int maxDepth) { return NestingScan(text, maxDepth).run(); }

}  // namespace trellis
