// Searches in UTF-16 texts for the checks that every log message passes
// through (the record line's token test, the secret scrubber's tags). The C
// library's memchr scans bytes with vector instructions, where a search by
// char_traits<char16_t> goes one unit at a time; a byte hit that is not the
// unit sought is skipped. findAnyUnit looks for a few units at once, 8 units
// at a time with SSE2 (a unit at a time elsewhere), for short texts, where
// one memchr call for each unit costs more than the text; on long texts
// memchr (AVX2) is faster. Stateless.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace brio {

// Position of the first `unit` at or after `from`; npos when there is none.
inline std::size_t findUnit(const std::u16string& text, std::size_t from, char16_t unit) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char lowByte = static_cast<unsigned char>(unit & 0xFF);
    std::size_t at = from;
    while (at < text.size()) {
        const void* hit = std::memchr(bytes + 2 * at, lowByte, 2 * (text.size() - at));
        if (hit == nullptr) {
            return std::u16string::npos;
        }
        // Either byte order: the unit holding the matched byte.
        const auto* byte = static_cast<const unsigned char*>(hit);
        const std::size_t index = static_cast<std::size_t>(byte - bytes) / 2;
        if (text[index] == unit) {
            return index;
        }
        at = index + 1;
    }
    return std::u16string::npos;
}

// Position of the first occurrence of `needle` (not empty) that starts at or
// after `from`; npos when there is none. Scans for the needle's last unit, so
// it is fastest when that unit is rare in the text.
inline std::size_t findText(const std::u16string& text, std::size_t from,
                            std::u16string_view needle) {
    const std::size_t last = needle.size() - 1;
    if (from >= text.size() || text.size() - from <= last) {
        return std::u16string::npos;
    }
    for (std::size_t end = findUnit(text, from + last, needle.back()); end != std::u16string::npos;
         end = findUnit(text, end + 1, needle.back())) {
        if (text.compare(end - last, last, needle.data(), last) == 0) {
            return end - last;
        }
    }
    return std::u16string::npos;
}

// The position of the first unit of text[from, end) that is one of `Units`;
// text.size() when there is none.
template <char16_t... Units>
std::size_t findAnyUnit(std::u16string_view text, std::size_t from) {
    const char16_t* const data = text.data();
#if defined(__SSE2__)
    constexpr std::size_t kBlock = 8;
    // Two bits a unit, as _mm_movemask_epi8 gives them, the first unit lowest.
    const auto marksAt = [data](std::size_t at) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
        __m128i any = _mm_setzero_si128();
        ((any =
              _mm_or_si128(any, _mm_cmpeq_epi16(block, _mm_set1_epi16(static_cast<short>(Units))))),
         ...);
        return static_cast<unsigned>(_mm_movemask_epi8(any));
    };
    const auto firstMarked = [](unsigned marks) {
        return static_cast<std::size_t>(__builtin_ctz(marks)) / 2;
    };
    for (; from < text.size() && text.size() - from >= kBlock; from += kBlock) {
        if (const unsigned marks = marksAt(from); marks != 0) return from + firstMarked(marks);
    }
    // The last units (fewer than a block) with the block that ends the text.
    if (from < text.size() && text.size() >= kBlock) {
        const std::size_t start = text.size() - kBlock;
        const unsigned marks = marksAt(start) >> (2 * (from - start));
        return marks != 0 ? from + firstMarked(marks) : text.size();
    }
#endif
    for (; from < text.size(); ++from) {
        if (((data[from] == Units) || ...)) return from;
    }
    return text.size();
}

}  // namespace brio
