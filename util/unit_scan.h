// findAnyUnit: the first unit of a UTF-16 text that is one of a few units,
// for a check every log message passes before it is written (the secret
// scrubber's '<' and quotes in a short message, where three memchr calls
// cost more than the text). The text is passed over 8 units at a time with
// SSE2 where it is (every x86-64), a unit at a time elsewhere; the units are
// template arguments, so a block costs one compare per unit sought. On long
// texts memchr (AVX2) is faster. Stateless, any thread.
#pragma once

#include <cstddef>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace trellis {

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

}  // namespace trellis
