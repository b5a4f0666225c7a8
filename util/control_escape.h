// The own log's escape of control characters, and its exact decoding. Every
// field and message of a record is written through it, so that no text from
// another process can start a line of its own or drive a terminal, and the
// log reader decodes it where it prints structured output. Stateless, any
// thread.
//
//   \\      backslash
//   \r \n \t  CR, LF, TAB
//   \xHH    any other C0 control, DEL (two upper-case hex digits)
//   \uHHHH  C1 controls, U+2028, U+2029 (four upper-case hex digits)
//
// Every other unit, an unpaired surrogate included, stands as it is.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace trellis {

// True when `unit` is written as an escape.
bool isEscapedUnit(char16_t unit);

// The position of the first unit of `text` at or after `from` that is
// written as an escape; text.size() when there is none.
std::size_t firstEscapedUnit(std::u16string_view text, std::size_t from = 0);

// The most units one unit's escape takes (\uHHHH).
inline constexpr std::size_t kLongestEscape = 6;

// Appends `text` escaped to `out`.
void appendControlEscaped(std::u16string_view text, std::u16string& out);

// Writes `text` escaped at `out`, which has room for kLongestEscape units
// per unit of the text; returns past the last unit written.
char16_t* writeControlEscaped(std::u16string_view text, char16_t* out);

// `text` escaped.
std::u16string controlEscaped(std::u16string_view text);

// Escapes `text` from position `from` to its end, in place; the text before
// `from` stays as it is. A text that needs no escape is not copied.
void escapeControlsInPlace(std::u16string& text, std::size_t from = 0);

// The text that `escaped` was made from. Only the escape's own output is
// accepted: an unknown escape, a lone trailing backslash, lower-case or
// missing hex digits, a long form where the escape writes a short one (\x0A
// for \n), or a unit that the escape would have written otherwise all refuse
// it. False, `out` untouched, then. So decoding succeeds exactly for the
// texts that controlEscaped can produce, and undoes it.
bool decodeControlEscaped(std::u16string_view escaped, std::u16string& out);

}  // namespace trellis
