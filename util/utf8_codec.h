// The UTF-8 / UTF-16 codec under StringUtils and the wide formatter. Never
// fails on ill-formed input: an unpaired surrogate becomes U+FFFD (EF BF BD),
// and each maximal ill-formed subpart of UTF-8 becomes one U+FFFD, as the
// Unicode recommendation and the Windows converter do. Stateless, any thread.
#pragma once

#include <cstddef>
#include <string>

namespace trellis::utf8 {

inline constexpr char16_t ReplacementCharacter = 0xFFFD;

// Bytes that the UTF-16 text [begin, end) takes in UTF-8.
std::size_t encodedLength(const char16_t* begin, const char16_t* end);

// Writes the UTF-8 form of [begin, end) to `out`, which must hold
// encodedLength(begin, end) bytes; returns the end of what was written.
char* encode(const char16_t* begin, const char16_t* end, char* out);

// Appends the UTF-16 form of the NUL-terminated UTF-8 text `text`, stopping
// before the unit that would pass `maxUnits` appended units (a surrogate pair
// counts two; it is never split).
void appendDecoded(const char* text, std::u16string& out,
                   std::size_t maxUnits = static_cast<std::size_t>(-1));

// UTF-16 units that the NUL-terminated UTF-8 text `text` decodes to.
std::size_t decodedLength(const char* text);

}  // namespace trellis::utf8
