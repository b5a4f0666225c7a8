// The UTF-8 / UTF-16 codec of the whole tree: under StringUtils and the wide
// formatter, and the one pair of text conversions that the XML layer, the
// peers (trellis-host, the messaging library and its tool) and the tests use.
// Never fails on ill-formed input: an unpaired surrogate becomes U+FFFD
// (EF BF BD), and each maximal ill-formed subpart of UTF-8 becomes one
// U+FFFD, as the Unicode recommendation and the Windows converter do.
// Stateless, any thread. StringUtils adds the failure logging that Trellis's
// own conversions need.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace trellis {

inline constexpr char16_t ReplacementCharacter = 0xFFFD;

inline bool isHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
inline bool isLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The UTF-8 form of the NUL-terminated UTF-16 `text`, up to its NUL; null
// gives "".
std::string fromUtf16(const char16_t* text);

// The UTF-8 form of `text` up to its first NUL, or all of it when it holds
// none.
std::string fromUtf16UpToNul(std::u16string_view text);

// The UTF-8 form of every unit of `units`, an embedded NUL included (as a 00
// byte): for texts that carry their own length, such as a formatted record.
std::string fromUtf16Units(std::u16string_view units);

// The UTF-16 form of the NUL-terminated UTF-8 `text`, up to its NUL; null
// gives u"".
std::u16string toUtf16(const char* text);

// True when `text` is well-formed UTF-8 without a NUL byte: exactly the texts
// that come back unchanged from UTF-16.
bool isWellFormed(const std::string& text);

// Bytes that the UTF-16 text [begin, end) takes in UTF-8.
std::size_t encodedLength(const char16_t* begin, const char16_t* end);

// Writes the UTF-8 form of [begin, end), up to its first NUL unit, to `out`,
// which must hold 3 bytes for each unit of [begin, end); returns the end of
// what was written (no NUL is written).
char* encodeUpToNul(const char16_t* begin, const char16_t* end, char* out);

// Appends the UTF-16 form of the NUL-terminated UTF-8 text `text`, stopping
// before the unit that would pass `maxUnits` appended units (a surrogate pair
// counts two; it is never split).
void appendDecoded(const char* text, std::u16string& out,
                   std::size_t maxUnits = static_cast<std::size_t>(-1));

// Appends the UTF-16 form of every byte of `bytes`, a 00 byte as U+0000.
void appendDecoded(std::string_view bytes, std::u16string& out);

// UTF-16 units that the NUL-terminated UTF-8 text `text` decodes to.
std::size_t decodedLength(const char* text);

}  // namespace trellis
