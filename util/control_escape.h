// The escape of control characters, in its two modes, and the exact
// decoding of the reversible one. The own log writes every field and message
// of a record through the controls-only mode, so that no text from another
// process can start a line of its own or drive a terminal while ordinary
// text (a Windows path, a JSON string's escape, indented XML) stays as it
// came; the peers' printed output (trellis-host, the kestrel tool) goes
// through the reversible mode, which those who parse it decode. Stateless,
// any thread.
//
//   \\      backslash (reversible mode only)
//   \r \n    CR, LF
//   \t       TAB (reversible mode only)
//   \xHH    any other C0 control, DEL (two upper-case hex digits)
//   \uHHHH  C1 controls, U+2028, U+2029 (four upper-case hex digits)
//
// Every other unit, an unpaired surrogate included, stands as it is. So in
// a record "\n" may be an escaped line break or the two characters as they
// came; the reversible mode's output decodes to exactly one text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace trellis {

// Which units are written as escapes.
enum class EscapeMode {
    // What can end a line or drive a terminal: CR, LF, the other C0 controls
    // but TAB, DEL, the C1 controls, U+2028 and U+2029. The own log's
    // records.
    ControlsOnly,
    // Those, TAB and the backslash, so that decodeControlEscaped undoes the
    // escape exactly. The peers' printed output.
    Reversible,
};

// True when `unit` is written as an escape.
bool isEscapedUnit(char16_t unit, EscapeMode mode = EscapeMode::Reversible);

// The position of the first unit of `text` at or after `from` that is
// written as an escape; text.size() when there is none.
std::size_t firstEscapedUnit(std::u16string_view text, std::size_t from = 0,
                             EscapeMode mode = EscapeMode::Reversible);

// The most units one unit's escape takes (\uHHHH).
inline constexpr std::size_t kLongestEscape = 6;

// Appends `text` escaped to `out`.
void appendControlEscaped(std::u16string_view text, std::u16string& out,
                          EscapeMode mode = EscapeMode::Reversible);

// Writes `text` escaped at `out`, which has room for kLongestEscape units
// per unit of the text; returns past the last unit written.
char16_t* writeControlEscaped(std::u16string_view text, char16_t* out,
                              EscapeMode mode = EscapeMode::Reversible);

// `text` escaped.
std::u16string controlEscaped(std::u16string_view text, EscapeMode mode = EscapeMode::Reversible);

// Escapes `text` from position `from` to its end, in place; the text before
// `from` stays as it is. A text that needs no escape is not copied.
void escapeControlsInPlace(std::u16string& text, std::size_t from = 0,
                           EscapeMode mode = EscapeMode::Reversible);

// The text that the reversible escape `escaped` was made from. Only the
// escape's own output is accepted: an unknown escape, a lone trailing
// backslash, lower-case or missing hex digits, a long form where the escape
// writes a short one (\x0A for \n), or a unit that the escape would have
// written otherwise all refuse it. False, `out` untouched, then. So decoding
// succeeds exactly for the texts that controlEscaped can produce, and undoes
// it. (The controls-only mode has no decoding: its "\n" may be the two
// characters as they came.)
bool decodeControlEscaped(std::u16string_view escaped, std::u16string& out);

}  // namespace trellis
