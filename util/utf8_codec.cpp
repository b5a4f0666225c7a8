// UTF-8 / UTF-16 conversion with replacement of ill-formed input.
#include "util/utf8_codec.h"

#include <cstdint>

namespace trellis::utf8 {
namespace {

// One decoded step: the code point (U+FFFD for an ill-formed subpart) and
// the bytes it consumed.
struct Decoded {
    char32_t codePoint;
    std::size_t length;
};

// The well-formed byte sequences of UTF-8: the lead byte fixes the length and
// the range of the second byte; later bytes are always 80..BF. A byte outside
// its range ends the subpart before it, so that byte starts the next step.
Decoded decodeOne(const unsigned char* s) {
    const unsigned char lead = s[0];
    if (lead < 0x80) return {lead, 1};
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    char32_t value = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;   // overlong below U+0800
        if (lead == 0xED) high = 0x9F;  // surrogate code points
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        if (lead == 0xF0) low = 0x90;   // overlong below U+10000
        if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
        return {ReplacementCharacter, 1};
    }
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = s[i];
        if (next < low || next > high) return {ReplacementCharacter, i};
        value = (value << 6) | (next & 0x3F);
        low = 0x80;
        high = 0xBF;
    }
    return {value, length};
}

}  // namespace

std::size_t encodedLength(const char16_t* begin, const char16_t* end) {
    std::size_t bytes = 0;
    for (const char16_t* p = begin; p != end; ++p) {
        const char16_t unit = *p;
        if (unit < 0x80) {
            bytes += 1;
        } else if (unit < 0x800) {
            bytes += 2;
        } else if (isHighSurrogate(unit) && p + 1 != end && isLowSurrogate(p[1])) {
            bytes += 4;
            ++p;
        } else {
            bytes += 3;  // BMP character, or U+FFFD for an unpaired surrogate
        }
    }
    return bytes;
}

char* encode(const char16_t* begin, const char16_t* end, char* out) {
    for (const char16_t* p = begin; p != end; ++p) {
        char32_t c = *p;
        if (c < 0x80) {
            *out++ = static_cast<char>(c);
            continue;
        }
        if (c < 0x800) {
            *out++ = static_cast<char>(0xC0 | (c >> 6));
            *out++ = static_cast<char>(0x80 | (c & 0x3F));
            continue;
        }
        if (isHighSurrogate(*p) && p + 1 != end && isLowSurrogate(p[1])) {
            c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
            ++p;
            *out++ = static_cast<char>(0xF0 | (c >> 18));
            *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *out++ = static_cast<char>(0x80 | (c & 0x3F));
            continue;
        }
        if (isHighSurrogate(*p) || isLowSurrogate(*p)) c = ReplacementCharacter;
        *out++ = static_cast<char>(0xE0 | (c >> 12));
        *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

void appendDecoded(const char* text, std::u16string& out, std::size_t maxUnits) {
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    std::size_t appended = 0;
    while (*s != 0) {
        // Runs of ASCII are the common case: no decoding step per byte.
        const unsigned char* run = s;
        while (*run != 0 && *run < 0x80 && appended + static_cast<std::size_t>(run - s) < maxUnits) {
            ++run;
        }
        if (run != s) {
            out.append(s, run);
            appended += static_cast<std::size_t>(run - s);
            s = run;
            continue;
        }
        if (*s == 0 || appended >= maxUnits) return;
        const Decoded d = decodeOne(s);
        if (d.codePoint >= 0x10000) {
            if (appended + 2 > maxUnits) return;
            const char32_t v = d.codePoint - 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
            appended += 2;
        } else {
            out.push_back(static_cast<char16_t>(d.codePoint));
            appended += 1;
        }
        s += d.length;
    }
}

std::size_t decodedLength(const char* text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    std::size_t units = 0;
    while (*s != 0) {
        if (*s < 0x80) {
            ++units;
            ++s;
            continue;
        }
        const Decoded d = decodeOne(s);
        units += d.codePoint >= 0x10000 ? 2 : 1;
        s += d.length;
    }
    return units;
}

std::string fromUtf16Units(std::u16string_view units) {
    const char16_t* begin = units.data();
    const char16_t* end = begin + units.size();
    std::string out(encodedLength(begin, end), '\0');
    encode(begin, end, out.data());
    return out;
}

std::string fromUtf16(const char16_t* text) {
    if (text == nullptr) return {};
    return fromUtf16Units(std::u16string_view(text));
}

std::u16string toUtf16(const char* text) {
    std::u16string out;
    if (text == nullptr) return out;
    out.reserve(decodedLength(text));
    appendDecoded(text, out);
    return out;
}

bool isWellFormed(const std::string& text) {
    if (text.find('\0') != std::string::npos) return false;
    return fromUtf16Units(toUtf16(text.c_str())) == text;
}

}  // namespace trellis::utf8
