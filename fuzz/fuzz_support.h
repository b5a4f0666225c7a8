// Helpers shared by the fuzz targets in fuzz/: the check that turns a broken
// property into a crash libFuzzer keeps, independent well-formedness tests
// for UTF-8 and UTF-16, and readers of fuzzer bytes as texts. Header-only;
// each target is one process on one thread.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace trellis::fuzz {

// Aborts with `what` when a property the target states does not hold.
inline void require(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "fuzz property broken: %s\n", what);
        std::abort();
    }
}

// Strict UTF-8 (Unicode Table 3-7): no overlong forms, no surrogates, nothing
// above U+10FFFF. Written apart from util/utf8_codec so that the two check
// each other.
inline bool isWellFormedUtf8(const std::string& text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned char lead = *p;
        std::size_t trail = 0;
        unsigned char low = 0x80, high = 0xBF;  // bounds of the first trail byte
        if (lead < 0x80) {
            ++p;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            trail = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            trail = 2;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            trail = 3;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        if (static_cast<std::size_t>(end - p) <= trail) return false;
        if (p[1] < low || p[1] > high) return false;
        for (std::size_t i = 2; i <= trail; ++i) {
            if (p[i] < 0x80 || p[i] > 0xBF) return false;
        }
        p += trail + 1;
    }
    return true;
}

inline bool isHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
inline bool isLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The text with every unpaired surrogate replaced by U+FFFD.
inline std::u16string withSurrogatesRepaired(const std::u16string& text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (isHighSurrogate(c) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
            out.push_back(c);
            out.push_back(text[++i]);
        } else if (isHighSurrogate(c) || isLowSurrogate(c)) {
            out.push_back(0xFFFD);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

inline bool isWellFormedUtf16(const std::u16string& text) {
    return withSurrogatesRepaired(text) == text;
}

// The text up to its first NUL, as C-string readers see it.
template <typename Char>
std::basic_string<Char> untilNul(const std::basic_string<Char>& text) {
    return text.substr(0, text.find(Char(0)));
}

// UTF-16 units from little-endian byte pairs (an odd last byte is dropped).
inline std::u16string wideFromBytes(const std::vector<uint8_t>& bytes) {
    std::u16string text;
    text.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        text.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
    }
    return text;
}

// A UTF-16 text of up to `maxUnits` units: its length from the end of the
// data, its units from the front, as FuzzedDataProvider takes integers and
// bytes, so that seed files can hold their texts at the start.
inline std::u16string consumeWide(FuzzedDataProvider& data, std::size_t maxUnits) {
    const std::size_t units = data.ConsumeIntegralInRange<std::size_t>(0, maxUnits);
    return wideFromBytes(data.ConsumeBytes<uint8_t>(2 * units));
}

// All the remaining bytes as UTF-16 units.
inline std::u16string remainingAsWide(FuzzedDataProvider& data) {
    return wideFromBytes(data.ConsumeRemainingBytes<uint8_t>());
}

}  // namespace trellis::fuzz
