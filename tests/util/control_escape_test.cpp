// The escape of control characters in its two modes: what each unit is
// written as; in the reversible mode (the peers' output) that decoding undoes
// it exactly and refuses every text the escape never writes; in the
// controls-only mode (the own log's records) that a backslash and a TAB
// stand as they came.
#include "util/control_escape.h"

#include <gtest/gtest.h>

#include <string>

#include "util/utf8_codec.h"

namespace trellis {
namespace {

std::string shown(const std::u16string& text) { return trellis::fromUtf16Units(text); }

TEST(ControlEscapeTest, WritesEachControlCharacterAsItsEscape) {
    const struct {
        std::u16string text;
        std::u16string escaped;
    } cases[] = {
        {u"", u""},
        {u"plain text \u00e9\u65e5\U0001F600", u"plain text \u00e9\u65e5\U0001F600"},
        {u"a\\b", u"a\\\\b"},
        {u"\\\\", u"\\\\\\\\"},
        {u"\r\n\t", u"\\r\\n\\t"},
        {std::u16string(u"\0", 1), u"\\x00"},
        {u"\x01\x08\x0B\x0C\x1B\x1F", u"\\x01\\x08\\x0B\\x0C\\x1B\\x1F"},
        {u"\x7F", u"\\x7F"},
        {u"\x80\x85\x9B\x9F", u"\\u0080\\u0085\\u009B\\u009F"},
        {u"\u2028\u2029", u"\\u2028\\u2029"},
        // Neighbours of the escaped ranges stand as they are.
        {u" ~\u00A0\u2027\u202A", u" ~\u00A0\u2027\u202A"},
        // An unpaired surrogate is no control character.
        {std::u16string(1, char16_t(0xD800)) + u"x", std::u16string(1, char16_t(0xD800)) + u"x"},
        // A forged record line stays on one line, and a terminal escape
        // sequence loses its ESC.
        {u"id\r\n12/27/20 14:03:05:042 | [ERROR] | x",
         u"id\\r\\n12/27/20 14:03:05:042 | [ERROR] | x"},
        {u"\x1B[31mred\x1B[0m", u"\\x1B[31mred\\x1B[0m"},
        // Text that already looks escaped is escaped again, so it decodes
        // back to itself.
        {u"\\n \\x41", u"\\\\n \\\\x41"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(shown(c.escaped));
        EXPECT_EQ(controlEscaped(c.text), c.escaped);
        // Written in place into room for the longest escape of every unit.
        std::u16string written(c.text.size() * kLongestEscape, u'?');
        written.resize(
            static_cast<std::size_t>(writeControlEscaped(c.text, written.data()) - written.data()));
        EXPECT_EQ(written, c.escaped);
        std::u16string decoded = u"untouched";
        ASSERT_TRUE(decodeControlEscaped(c.escaped, decoded));
        EXPECT_EQ(decoded, c.text);
    }
}

TEST(ControlEscapeTest, EveryUnitRoundTripsAndOnlyControlsAndBackslashAreEscaped) {
    for (unsigned value = 0; value <= 0xFFFF; ++value) {
        const std::u16string text(1, static_cast<char16_t>(value));
        const std::u16string escaped = controlEscaped(text);
        const bool control = value < 0x20 || value == 0x7F || (value >= 0x80 && value <= 0x9F) ||
                             value == 0x2028 || value == 0x2029;
        EXPECT_EQ(isEscapedUnit(static_cast<char16_t>(value)), control || value == u'\\') << value;
        EXPECT_EQ(escaped == text, !control && value != u'\\') << value;
        std::u16string decoded;
        ASSERT_TRUE(decodeControlEscaped(escaped, decoded)) << value;
        ASSERT_EQ(decoded, text) << value;
        // The controls-only mode writes the same escapes, for all but TAB.
        const bool recordEscaped = control && value != u'\t';
        EXPECT_EQ(isEscapedUnit(static_cast<char16_t>(value), EscapeMode::ControlsOnly),
                  recordEscaped)
            << value;
        EXPECT_EQ(controlEscaped(text, EscapeMode::ControlsOnly), recordEscaped ? escaped : text)
            << value;
    }
}

// A record keeps ordinary text as written: a Windows path, a JSON string's
// escape, indented XML. What could end its line or drive a terminal is still
// escaped, in the forms the reversible mode writes.
TEST(ControlEscapeTest, ControlsOnlyModeLeavesBackslashesAndTabsAsTheyCame) {
    const struct {
        std::u16string text;
        std::u16string escaped;
    } cases[] = {
        {u"", u""},
        {u"<p>C:\\dir\\file</p>", u"<p>C:\\dir\\file</p>"},
        {u"{\"a\":\"q\\\"\\n\"}", u"{\"a\":\"q\\\"\\n\"}"},
        {u"<a>\n\t<b/>\r\n</a>", u"<a>\\n\t<b/>\\r\\n</a>"},
        {u"\t\t\\", u"\t\t\\"},
        {u"\x0B\x1B[31m\x7F\x85\u2028", u"\\x0B\\x1B[31m\\x7F\\u0085\\u2028"},
        {std::u16string(u"\0\\x00", 5), u"\\x00\\x00"},
        {u"id\r\n12/27/20 14:03:05:042 | [ERROR] | x",
         u"id\\r\\n12/27/20 14:03:05:042 | [ERROR] | x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(shown(c.escaped));
        EXPECT_EQ(controlEscaped(c.text, EscapeMode::ControlsOnly), c.escaped);
        std::u16string written(c.text.size() * kLongestEscape, u'?');
        written.resize(static_cast<std::size_t>(
            writeControlEscaped(c.text, written.data(), EscapeMode::ControlsOnly) -
            written.data()));
        EXPECT_EQ(written, c.escaped);
        std::u16string inPlace = u"\n\\" + c.text;
        escapeControlsInPlace(inPlace, 2, EscapeMode::ControlsOnly);
        EXPECT_EQ(inPlace, u"\n\\" + c.escaped) << "nothing before the start is escaped";
        EXPECT_EQ(firstEscapedUnit(c.text, 0, EscapeMode::ControlsOnly) == c.text.size(),
                  c.escaped == c.text);
    }
}

// Texts of 1 to 72 units made of `plain`'s eight units with one or two of
// `escaped` in every place, escaped by `escape`: each of those is written
// as its escape (the reversible mode's form), every other unit as it stands.
template <typename Escape>
void expectEscapesWhereverTheyStand(std::u16string_view escaped, const std::u16string& plain,
                                    Escape escape) {
    const auto escapeOf = [](char16_t unit) { return controlEscaped(std::u16string(1, unit)); };
    for (std::size_t length = 1; length <= 72; ++length) {
        for (std::size_t first = 0; first < length; ++first) {
            for (std::size_t second = first; second < length; ++second) {
                const char16_t a = escaped[(first + length) % escaped.size()];
                const char16_t b = escaped[second % escaped.size()];
                std::u16string text;
                std::u16string expected;
                for (std::size_t i = 0; i < length; ++i) {
                    const char16_t unit = i == first ? a : i == second ? b : plain[i % 8];
                    text.push_back(unit);
                    expected +=
                        i == first || i == second ? escapeOf(unit) : std::u16string(1, unit);
                }
                ASSERT_EQ(escape(text), expected)
                    << "length " << length << ", at " << first << " and " << second;
            }
        }
    }
}

// Plain text is passed over blocks of units at a time (runs of printable
// ASCII four blocks at a time): an escaped unit is found wherever it stands,
// alone or after another, in texts shorter and longer than those blocks, and
// the units beside the escaped ranges never are; in the controls-only mode
// neither are the backslash and TAB.
TEST(ControlEscapeTest, FindsEscapedUnitsAtEveryPositionOfShortAndLongTexts) {
    const std::u16string escaped = {u'\n', u'\\', 0x00, 0x1F, 0x7F, 0x80, 0x9F, 0x2028, 0x2029};
    for (const std::u16string& plain : {
             std::u16string{0x20, 0x5B, 0x5D, 0x7E, 0xA0, 0x2027, 0x202A, 0xFFFF},
             std::u16string{0x20, 0x5B, 0x5D, 0x7E, u'a', u'Z', u'0', u'|'},
         }) {
        expectEscapesWhereverTheyStand(escaped, plain, [](const std::u16string& text) {
            return controlEscaped(text);
        });
    }
    const std::u16string recordEscaped = {u'\n', u'\r', 0x00, 0x08,   0x0A,  0x1F,
                                          0x7F,  0x80,  0x9F, 0x2028, 0x2029};
    for (const std::u16string& plain : {
             std::u16string{0x20, u'\\', u'\t', 0x7E, 0xA0, 0x2027, 0x202A, 0xFFFF},
             std::u16string{u'\t', u'\\', 0x5D, 0x7E, u'a', u'Z', u'0', u'|'},
         }) {
        expectEscapesWhereverTheyStand(recordEscaped, plain, [](const std::u16string& text) {
            return controlEscaped(text, EscapeMode::ControlsOnly);
        });
    }
}

TEST(ControlEscapeTest, DecodingRefusesWhatTheEscapeNeverWrites) {
    const struct {
        const char* name;
        std::u16string text;
    } cases[] = {
        {"lone trailing backslash", u"abc\\"},
        {"unknown letter", u"\\a"},
        {"upper-case letter", u"\\N"},
        {"lower-case hex", u"\\x1b"},
        {"one hex digit", u"\\x1"},
        {"three hex digits of four", u"\\u008"},
        {"not hex", u"\\xG0"},
        {"long form of a short escape", u"\\x0A"},
        {"long form of a backslash", u"\\x5C"},
        {"\\x of a printable character", u"\\x41"},
        {"\\x of a C1 control", u"\\x85"},
        {"\\u of a C0 control", u"\\u001B"},
        {"\\u of a printable character", u"\\u0041"},
        {"raw LF", u"a\nb"},
        {"raw CR", u"a\rb"},
        {"raw ESC", u"\x1B[0m"},
        {"raw NEL", u"\x85"},
        {"raw line separator", u"\u2028"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::u16string decoded = u"untouched";
        EXPECT_FALSE(decodeControlEscaped(c.text, decoded));
        EXPECT_EQ(decoded, u"untouched");
    }
}

// Long texts are scanned a block at a time: every unit, at every place of a
// block and after it, is found there too.
TEST(ControlEscapeTest, UnitsInLongTextsAreFoundWhereverTheyStand) {
    const std::u16string before(33, u'a');
    const std::u16string after(36, u'b');
    for (unsigned value = 0; value <= 0xFFFF; ++value) {
        const std::u16string unit(1, static_cast<char16_t>(value));
        ASSERT_EQ(controlEscaped(before + unit + after), before + controlEscaped(unit) + after)
            << value;
        ASSERT_EQ(controlEscaped(before + unit + after, EscapeMode::ControlsOnly),
                  before + controlEscaped(unit, EscapeMode::ControlsOnly) + after)
            << value;
    }
    for (std::size_t at = 0; at < 70; ++at) {
        std::u16string text(70, u'x');
        text[at] = u'\x1B';
        std::u16string inPlace = text;
        escapeControlsInPlace(inPlace, 0);
        const std::u16string expected =
            std::u16string(at, u'x') + u"\\x1B" + std::u16string(69 - at, u'x');
        EXPECT_EQ(controlEscaped(text), expected) << at;
        EXPECT_EQ(inPlace, expected) << at;
    }
}

TEST(ControlEscapeTest, EscapesInPlaceFromAPositionAndAppendsToWhatIsThere) {
    std::u16string line = u"\t| kept | ";
    const std::size_t start = line.size();
    line += u"a\tb\\";
    escapeControlsInPlace(line, start);
    EXPECT_EQ(line, u"\t| kept | a\\tb\\\\");

    std::u16string plain = u"nothing to do";
    const char16_t* before = plain.data();
    escapeControlsInPlace(plain, 0);
    EXPECT_EQ(plain, u"nothing to do");
    EXPECT_EQ(plain.data(), before) << "a text without controls is not copied";
    escapeControlsInPlace(plain, 100);
    EXPECT_EQ(plain, u"nothing to do");

    std::u16string out = u"x=";
    appendControlEscaped(u"1\n", out);
    EXPECT_EQ(out, u"x=1\\n");
}

}  // namespace
}  // namespace trellis
