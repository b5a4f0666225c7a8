// UTF-8 / UTF-16 conversion with replacement of ill-formed input. Both
// directions run in one pass over their input: runs of ASCII go sixteen
// units at a time (SSE2), everything else one character at a time. Outputs
// are written once, never filled ahead: std::string results are appended to
// from a chunk on the stack.
#include "util/utf8_codec.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace trellis {
namespace {

using Byte = unsigned char;

// One decoded step: the code point (U+FFFD for an ill-formed subpart) and
// the bytes it consumed.
struct Decoded {
    char32_t codePoint;
    std::size_t length;
};

// The well-formed byte sequences of UTF-8: the lead byte fixes the length and
// the range of the second byte; later bytes are always 80..BF. A byte outside
// its range, or the end of the input, ends the subpart before it, so that
// byte starts the next step. `s` is before `end` and *s is not ASCII.
Decoded decodeOne(const Byte* s, const Byte* end) {
    const Byte lead = s[0];
    std::size_t length = 0;
    Byte low = 0x80;
    Byte high = 0xBF;
    char32_t value = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0Fu;
        if (lead == 0xE0) low = 0xA0;   // overlong below U+0800
        if (lead == 0xED) high = 0x9F;  // surrogate code points
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07u;
        if (lead == 0xF0) low = 0x90;   // overlong below U+10000
        if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
        return {ReplacementCharacter, 1};
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (s + i == end) return {ReplacementCharacter, i};
        const Byte next = s[i];
        if (next < low || next > high) return {ReplacementCharacter, i};
        value = (value << 6) | (next & 0x3Fu);
        low = 0x80;
        high = 0xBF;
    }
    return {value, length};
}

#if defined(__SSE2__)
constexpr std::size_t kBlock = 16;

// Writes the 16 bytes at `in` to `out` as 16 units and returns how many of
// them, from the first, are ASCII.
unsigned widenAsciiBlock(const Byte* in, char16_t* out) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i zero = _mm_setzero_si128();
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(bytes, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi8(bytes, zero));
    const auto nonAscii = static_cast<unsigned>(_mm_movemask_epi8(bytes));
    return nonAscii == 0 ? 16u : static_cast<unsigned>(__builtin_ctz(nonAscii));
}

// Writes the 16 units at `in` to `out` as 16 bytes and returns how many of
// them, from the first, are ASCII (and, with `nulEnds`, not NUL).
template <bool nulEnds>
unsigned narrowAsciiBlock(const char16_t* in, char* out) {
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(first, second));
    const __m128i zero = _mm_setzero_si128();
    const __m128i notAscii = _mm_set1_epi16(static_cast<short>(0xFF80));
    __m128i okFirst = _mm_cmpeq_epi16(_mm_and_si128(first, notAscii), zero);
    __m128i okSecond = _mm_cmpeq_epi16(_mm_and_si128(second, notAscii), zero);
    if constexpr (nulEnds) {
        okFirst = _mm_andnot_si128(_mm_cmpeq_epi16(first, zero), okFirst);
        okSecond = _mm_andnot_si128(_mm_cmpeq_epi16(second, zero), okSecond);
    }
    const auto ok = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(okFirst, okSecond)));
    return ok == 0xFFFFu ? 16u : static_cast<unsigned>(__builtin_ctz(~ok));
}
#endif

// Decodes from `s` toward `end` into `out` until the input ends or the next
// character would pass `room` units (a pair is never split). Moves `s` past
// what it decoded; returns the units written.
std::size_t decodeSome(const Byte*& s, const Byte* end, char16_t* out, std::size_t room) {
    char16_t* const first = out;
    char16_t* const last = out + room;
    while (s != end) {
#if defined(__SSE2__)
        if (static_cast<std::size_t>(end - s) >= kBlock &&
            static_cast<std::size_t>(last - out) >= kBlock) {
            const unsigned ascii = widenAsciiBlock(s, out);
            s += ascii;
            out += ascii;
            if (ascii == kBlock) continue;
        }
#endif
        if (*s < 0x80) {
            if (out == last) break;
            *out++ = *s++;
            continue;
        }
        const Decoded d = decodeOne(s, end);
        if (d.codePoint >= 0x10000) {
            if (last - out < 2) break;
            const char32_t v = d.codePoint - 0x10000;
            *out++ = static_cast<char16_t>(0xD800 + (v >> 10));
            *out++ = static_cast<char16_t>(0xDC00 + (v & 0x3FF));
        } else {
            if (out == last) break;
            *out++ = static_cast<char16_t>(d.codePoint);
        }
        s += d.length;
    }
    return static_cast<std::size_t>(out - first);
}

// Encodes from `p` toward `end` into `out`, which holds 3 bytes for each unit
// left (or exactly what the units take, when `nulEnds` is false). With
// `nulEnds`, stops at a NUL unit, leaving `p` on it. Returns the end of what
// was written.
template <bool nulEnds>
char* encodeSome(const char16_t*& from, const char16_t* end, char* out) {
    // A local cursor: the bytes written are chars, which may alias `from`.
    const char16_t* p = from;
    while (p != end) {
#if defined(__SSE2__)
        if (static_cast<std::size_t>(end - p) >= kBlock) {
            const unsigned ascii = narrowAsciiBlock<nulEnds>(p, out);
            p += ascii;
            out += ascii;
            if (ascii == kBlock) continue;
        }
#endif
        char32_t c = *p;
        if (c < 0x80) {
            if (nulEnds && c == 0) break;
            *out++ = static_cast<char>(c);
            ++p;
            continue;
        }
        if (c < 0x800) {
            *out++ = static_cast<char>(0xC0 | (c >> 6));
            *out++ = static_cast<char>(0x80 | (c & 0x3F));
            ++p;
            continue;
        }
        if (isHighSurrogate(*p) && p + 1 != end && isLowSurrogate(p[1])) {
            c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00u);
            p += 2;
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
        ++p;
    }
    from = p;
    return out;
}

// Units encoded per chunk of a std::string result: its bytes stay in L1.
constexpr std::size_t kChunkUnits = 1024;

// The UTF-8 of [begin, end) appended to a string reserved for `begin..end`
// in ASCII, through a chunk on the stack; a pair is never cut between two
// chunks.
template <bool nulEnds>
std::string encodeToString(const char16_t* begin, const char16_t* end) {
    std::string out;
    out.reserve(static_cast<std::size_t>(end - begin));
    char chunk[3 * kChunkUnits];
    const char16_t* p = begin;
    while (p != end) {
        const char16_t* chunkEnd =
            static_cast<std::size_t>(end - p) > kChunkUnits ? p + kChunkUnits : end;
        // A high surrogate last in a chunk starts the next one instead, so it
        // meets the unit it may pair with.
        if (chunkEnd != end && isHighSurrogate(chunkEnd[-1])) --chunkEnd;
        const char* written = encodeSome<nulEnds>(p, chunkEnd, chunk);
        out.append(chunk, static_cast<std::size_t>(written - chunk));
        if (p != chunkEnd) break;  // stopped at a NUL
    }
    return out;
}

// Appends the UTF-16 of [s, end) to `out`, at most `maxUnits` units, through
// a chunk on the stack.
void decodeAppending(const Byte* s, const Byte* end, std::u16string& out, std::size_t maxUnits) {
    char16_t chunk[kChunkUnits];
    std::size_t appended = 0;
    while (s != end && appended < maxUnits) {
        const std::size_t room =
            maxUnits - appended < kChunkUnits ? maxUnits - appended : kChunkUnits;
        const std::size_t units = decodeSome(s, end, chunk, room);
        if (units == 0) return;  // the next character does not fit
        out.append(chunk, units);
        appended += units;
    }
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

char* encodeUpToNul(const char16_t* begin, const char16_t* end, char* out) {
    return encodeSome<true>(begin, end, out);
}

void appendDecoded(const char* text, std::u16string& out, std::size_t maxUnits) {
    const auto* s = reinterpret_cast<const Byte*>(text);
    decodeAppending(s, s + std::strlen(text), out, maxUnits);
}

void appendDecoded(std::string_view bytes, std::u16string& out) {
    const auto* s = reinterpret_cast<const Byte*>(bytes.data());
    decodeAppending(s, s + bytes.size(), out, static_cast<std::size_t>(-1));
}

std::size_t decodedLength(const char* text) {
    const auto* s = reinterpret_cast<const Byte*>(text);
    const Byte* end = s + std::strlen(text);
    std::size_t units = 0;
    while (s != end) {
        if (*s < 0x80) {
            ++units;
            ++s;
            continue;
        }
        const Decoded d = decodeOne(s, end);
        units += d.codePoint >= 0x10000 ? 2 : 1;
        s += d.length;
    }
    return units;
}

std::string fromUtf16Units(std::u16string_view units) {
    return encodeToString<false>(units.data(), units.data() + units.size());
}

std::string fromUtf16UpToNul(std::u16string_view text) {
    return encodeToString<true>(text.data(), text.data() + text.size());
}

std::string fromUtf16(const char16_t* text) {
    if (text == nullptr) return {};
    return fromUtf16Units(std::u16string_view(text));
}

std::u16string toUtf16(const char* text) {
    std::u16string out;
    if (text == nullptr) return out;
    const std::size_t bytes = std::strlen(text);
    out.reserve(bytes);  // never more units than bytes
    appendDecoded(std::string_view(text, bytes), out);
    return out;
}

bool isWellFormed(const std::string& text) {
    if (text.find('\0') != std::string::npos) return false;
    return fromUtf16Units(toUtf16(text.c_str())) == text;
}

}  // namespace trellis
