// The escape of control characters in its two modes, and its decoding. The
// scans are made for each mode apart (a template on the mode), so the test of
// a unit costs the same in either.
#include "util/control_escape.h"

#include <algorithm>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace trellis {
namespace {

constexpr char16_t kBackslash = u'\\';
constexpr char16_t kTab = u'\t';
constexpr char16_t kHexDigits[] = u"0123456789ABCDEF";

bool isC0OrDelete(char16_t unit) { return unit < 0x20 || unit == 0x7F; }

bool isC1OrSeparator(char16_t unit) {
    return (unit >= 0x80 && unit <= 0x9F) || unit == 0x2028 || unit == 0x2029;
}

template <EscapeMode Mode>
bool isEscaped(char16_t unit) {
    if constexpr (Mode == EscapeMode::ControlsOnly) {
        return unit != kTab && (isC0OrDelete(unit) || isC1OrSeparator(unit));
    } else {
        return unit == kBackslash || isC0OrDelete(unit) || isC1OrSeparator(unit);
    }
}

// The units written as a backslash and one letter, with their letters (the
// controls-only mode never escapes the backslash and TAB).
struct ShortEscape {
    char16_t unit;
    char16_t letter;
};
constexpr ShortEscape kShortEscapes[] = {{u'\\', u'\\'},
                                         {u'\r', u'r'},
                                         {u'\n', u'n'},
                                         {u'\t', u't'}};

// The letter of a one-letter escape, or 0 when the unit has none.
char16_t shortEscapeOf(char16_t unit) {
    for (const ShortEscape& escape : kShortEscapes) {
        if (escape.unit == unit) return escape.letter;
    }
    return 0;
}

// The unit a one-letter escape stands for, or 0 when the letter is none.
char16_t unitOfShortEscape(char16_t letter) {
    for (const ShortEscape& escape : kShortEscapes) {
        if (escape.letter == letter) return escape.unit;
    }
    return 0;
}

char16_t* writeHex(unsigned value, int digits, char16_t* out) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
        *out++ = kHexDigits[(value >> shift) & 0xF];
    }
    return out;
}

// Writes the escape of `unit` (one that a mode escapes) at `out`; returns
// past its last unit.
char16_t* writeEscape(char16_t unit, char16_t* out) {
    *out++ = kBackslash;
    if (const char16_t letter = shortEscapeOf(unit); letter != 0) {
        *out++ = letter;
        return out;
    }
    if (isC0OrDelete(unit)) {
        *out++ = u'x';
        return writeHex(unit, 2, out);
    }
    *out++ = u'u';
    return writeHex(unit, 4, out);
}

void appendEscape(char16_t unit, std::u16string& out) {
    char16_t escape[kLongestEscape];
    out.append(escape, static_cast<std::size_t>(writeEscape(unit, escape) - escape));
}

// Reads `digits` upper-case hex digits at `at`; false when there are fewer.
bool readHex(std::u16string_view text, std::size_t at, int digits, unsigned& value) {
    if (text.size() - at < static_cast<std::size_t>(digits)) return false;
    value = 0;
    for (int i = 0; i < digits; ++i) {
        const char16_t unit = text[at + static_cast<std::size_t>(i)];
        unsigned digit = 0;
        if (unit >= u'0' && unit <= u'9') {
            digit = static_cast<unsigned>(unit - u'0');
        } else if (unit >= u'A' && unit <= u'F') {
            digit = static_cast<unsigned>(unit - u'A') + 10;
        } else {
            return false;
        }
        value = value * 16 + digit;
    }
    return true;
}

// Decodes the escape that starts with the backslash at `at` into `unit`;
// returns the escape's length, 0 when it is none the escape writes.
std::size_t decodeOneEscape(std::u16string_view text, std::size_t at, char16_t& unit) {
    if (at + 1 >= text.size()) return 0;
    const char16_t kind = text[at + 1];
    if (const char16_t shortUnit = unitOfShortEscape(kind); shortUnit != 0) {
        unit = shortUnit;
        return 2;
    }
    unsigned value = 0;
    if (kind == u'x' && readHex(text, at + 2, 2, value)) {
        unit = static_cast<char16_t>(value);
        return isC0OrDelete(unit) && shortEscapeOf(unit) == 0 ? 4 : 0;
    }
    if (kind == u'u' && readHex(text, at + 2, 4, value)) {
        unit = static_cast<char16_t>(value);
        return isC1OrSeparator(unit) ? 6 : 0;
    }
    return 0;
}

#if defined(__SSE2__)
constexpr std::size_t kBlock = 8;

// The escaped units among the 8 at `in`, as _mm_movemask_epi8 gives them:
// two bits for each, the first unit lowest. x <= n is tested as the
// saturating x - n being 0.
template <EscapeMode Mode>
unsigned escapedLanes(const char16_t* in) {
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i zero = _mm_setzero_si128();
    const __m128i last = _mm_set1_epi16(0x1F);
    const __m128i c0 = _mm_cmpeq_epi16(_mm_subs_epu16(units, last), zero);
    const __m128i c1 =
        _mm_cmpeq_epi16(_mm_subs_epu16(_mm_sub_epi16(units, _mm_set1_epi16(0x80)), last), zero);
    const __m128i del = _mm_cmpeq_epi16(units, _mm_set1_epi16(0x7F));
    const __m128i separator =
        _mm_cmpeq_epi16(_mm_or_si128(units, _mm_set1_epi16(1)), _mm_set1_epi16(0x2029));
    __m128i any = _mm_or_si128(_mm_or_si128(c1, del), separator);
    if constexpr (Mode == EscapeMode::ControlsOnly) {
        const __m128i tab = _mm_cmpeq_epi16(units, _mm_set1_epi16(0x09));
        any = _mm_or_si128(any, _mm_andnot_si128(tab, c0));
    } else {
        any = _mm_or_si128(any, _mm_or_si128(c0, _mm_cmpeq_epi16(units, _mm_set1_epi16(0x5C))));
    }
    return static_cast<unsigned>(_mm_movemask_epi8(any));
}

// True when the 32 units at `in` are all printable ASCII (other than the
// backslash in the reversible mode; TAB too in the controls-only mode), the
// usual run of log text: a cheaper test than escapedLanes, applied to four
// blocks at once. x in 0x20..0x7E is tested as the wrapped x - 0x20 being at
// most 0x5E.
template <EscapeMode Mode>
bool isPlainAsciiRun(const char16_t* in) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i first = _mm_set1_epi16(0x20);
    const __m128i span = _mm_set1_epi16(0x7E - 0x20);
    __m128i plain = _mm_set1_epi16(-1);
    for (std::size_t block = 0; block < 4; ++block) {
        const __m128i units =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + block * kBlock));
        const __m128i printable =
            _mm_cmpeq_epi16(_mm_subs_epu16(_mm_sub_epi16(units, first), span), zero);
        if constexpr (Mode == EscapeMode::ControlsOnly) {
            const __m128i tab = _mm_cmpeq_epi16(units, _mm_set1_epi16(0x09));
            plain = _mm_and_si128(plain, _mm_or_si128(printable, tab));
        } else {
            const __m128i backslash = _mm_cmpeq_epi16(units, _mm_set1_epi16(0x5C));
            plain = _mm_and_si128(plain, _mm_andnot_si128(backslash, printable));
        }
    }
    return _mm_movemask_epi8(plain) == 0xFFFF;
}

// The first escaped unit of text[from, end), or the text's size. Most log
// text has none: runs of printable ASCII are passed over 32 units at a time,
// other text 8 units at a time, the last ones (fewer than 8) with the block
// that ends the text, or padded with a unit that is never escaped when the
// text is that short.
template <EscapeMode Mode>
std::size_t findEscapedUnit(std::u16string_view text, std::size_t from) {
    const char16_t* const units = text.data();
    while (text.size() - from >= 4 * kBlock && isPlainAsciiRun<Mode>(units + from)) {
        from += 4 * kBlock;
    }
    for (; text.size() - from >= kBlock; from += kBlock) {
        if (const unsigned lanes = escapedLanes<Mode>(units + from); lanes != 0) {
            return from + static_cast<std::size_t>(__builtin_ctz(lanes)) / 2;
        }
    }
    if (from == text.size()) return from;
    unsigned lanes = 0;
    if (text.size() >= kBlock) {
        const std::size_t start = text.size() - kBlock;
        lanes = escapedLanes<Mode>(units + start) >> (2 * (from - start));
    } else {
        char16_t padded[kBlock] = {u'a', u'a', u'a', u'a', u'a', u'a', u'a', u'a'};
        for (std::size_t i = from; i < text.size(); ++i) padded[i - from] = units[i];
        lanes = escapedLanes<Mode>(padded);
    }
    return lanes == 0 ? text.size() : from + static_cast<std::size_t>(__builtin_ctz(lanes)) / 2;
}
#else
// isEscaped without branches, 1 or 0 in a 16-bit lane, so that a loop over
// a block of units becomes vector compares.
template <EscapeMode Mode>
uint16_t escapedLane(char16_t unit) {
    const auto lane = static_cast<uint16_t>(unit);
    const auto c1 = static_cast<uint16_t>(lane - 0x80);
    const bool others = (lane == 0x7F) | (c1 < 0x20) | ((lane | 1) == 0x2029);
    if constexpr (Mode == EscapeMode::ControlsOnly) {
        return static_cast<uint16_t>(((lane < 0x20) & (lane != kTab)) | others);
    } else {
        return static_cast<uint16_t>((lane < 0x20) | (lane == 0x5C) | others);
    }
}

// The first escaped unit of text[from, end), or the text's size. Most log
// text has none: it is passed over a block of units at a time.
template <EscapeMode Mode>
std::size_t findEscapedUnit(std::u16string_view text, std::size_t from) {
    constexpr std::size_t kBlock = 32;
    const char16_t* units = text.data();
    while (text.size() - from >= kBlock) {
        uint16_t any = 0;
        for (std::size_t i = 0; i < kBlock; ++i) any |= escapedLane<Mode>(units[from + i]);
        if (any != 0) break;
        from += kBlock;
    }
    for (; from < text.size(); ++from) {
        const char16_t unit = units[from];
        // Printable ASCII (but the backslash), the usual unit, costs one test.
        if (static_cast<uint16_t>(unit - 0x20) < 0x5F &&
            (Mode == EscapeMode::ControlsOnly || unit != kBackslash)) {
            continue;
        }
        if (escapedLane<Mode>(unit) != 0) break;
    }
    return from;
}
#endif

// Hands `text` on in order as runs of plain units and units to escape.
template <EscapeMode Mode, typename Plain, typename Escaped>
void forEachPieceIn(std::u16string_view text, Plain plain, Escaped escaped) {
    std::size_t plainStart = 0;
    for (std::size_t i = findEscapedUnit<Mode>(text, 0); i < text.size();
         i = findEscapedUnit<Mode>(text, i + 1)) {
        if (i > plainStart) plain(text.substr(plainStart, i - plainStart));
        escaped(text[i]);
        plainStart = i + 1;
    }
    if (plainStart < text.size()) plain(text.substr(plainStart));
}

template <typename Plain, typename Escaped>
void forEachPiece(std::u16string_view text, EscapeMode mode, Plain plain, Escaped escaped) {
    if (mode == EscapeMode::ControlsOnly) {
        forEachPieceIn<EscapeMode::ControlsOnly>(text, plain, escaped);
    } else {
        forEachPieceIn<EscapeMode::Reversible>(text, plain, escaped);
    }
}

std::size_t findEscapedUnit(std::u16string_view text, std::size_t from, EscapeMode mode) {
    return mode == EscapeMode::ControlsOnly ? findEscapedUnit<EscapeMode::ControlsOnly>(text, from)
                                            : findEscapedUnit<EscapeMode::Reversible>(text, from);
}

}  // namespace

std::size_t firstEscapedUnit(std::u16string_view text, std::size_t from, EscapeMode mode) {
    return from >= text.size() ? text.size() : findEscapedUnit(text, from, mode);
}

bool isEscapedUnit(char16_t unit, EscapeMode mode) {
    return mode == EscapeMode::ControlsOnly ? isEscaped<EscapeMode::ControlsOnly>(unit)
                                            : isEscaped<EscapeMode::Reversible>(unit);
}

void appendControlEscaped(std::u16string_view text, std::u16string& out, EscapeMode mode) {
    forEachPiece(
        text, mode, [&out](std::u16string_view plain) { out.append(plain); },
        [&out](char16_t unit) { appendEscape(unit, out); });
}

char16_t* writeControlEscaped(std::u16string_view text, char16_t* out, EscapeMode mode) {
    forEachPiece(
        text, mode,
        [&out](std::u16string_view plain) { out = std::copy(plain.begin(), plain.end(), out); },
        [&out](char16_t unit) { out = writeEscape(unit, out); });
    return out;
}

std::u16string controlEscaped(std::u16string_view text, EscapeMode mode) {
    std::u16string out;
    out.reserve(text.size());
    appendControlEscaped(text, out, mode);
    return out;
}

void escapeControlsInPlace(std::u16string& text, std::size_t from, EscapeMode mode) {
    if (from >= text.size()) return;
    const std::size_t start = findEscapedUnit(text, from, mode);
    if (start == text.size()) return;
    const std::u16string tail = text.substr(start);
    text.resize(start);
    appendControlEscaped(tail, text, mode);
}

bool decodeControlEscaped(std::u16string_view escaped, std::u16string& out) {
    std::u16string decoded;
    decoded.reserve(escaped.size());
    for (std::size_t i = 0; i < escaped.size();) {
        const char16_t unit = escaped[i];
        if (unit != kBackslash) {
            if (isEscaped<EscapeMode::Reversible>(unit)) return false;
            decoded.push_back(unit);
            ++i;
            continue;
        }
        char16_t original = 0;
        const std::size_t length = decodeOneEscape(escaped, i, original);
        if (length == 0) return false;
        decoded.push_back(original);
        i += length;
    }
    out.swap(decoded);
    return true;
}

}  // namespace trellis
