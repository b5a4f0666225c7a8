// The codec's text conversions where they differ from StringUtils (whose
// tests cover the characters themselves): null texts, where a text ends, the
// ASCII runs that are converted sixteen units at a time, broken at every
// alignment, and the well-formedness test that the messaging library puts
// before the bus.
#include "util/utf8_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace trellis {
namespace {

// In the expected texts R stands inside braces, which build a string from a list of units: {R} is
// one unit long, {R, R, R} three.
constexpr char16_t R = ReplacementCharacter;

// `count` ASCII letters, different from their neighbours so that a misplaced
// one shows.
std::string asciiRun(std::size_t count, char first = 'a') {
    std::string run;
    // Letters repeat after 26, so a count of 28 from 'a' gives a to z and then "ab". Callers pass
    // 'A' for the run behind a break, which keeps it distinct from the lower-case run before it.
    for (std::size_t i = 0; i < count; ++i)
        run.push_back(static_cast<char>(first + static_cast<int>(i % 26)));
    return run;
}

// Widens letter by letter without the codec, so expected texts do not depend on the code under
// test. One unit per byte is right only because the run is ASCII.
std::u16string wideRun(std::size_t count, char first = 'a') {
    const std::string run = asciiRun(count, first);
    return std::u16string(run.begin(), run.end());
}

// Run lengths around the 16-unit blocks: every place the break can fall in
// the first blocks, and runs after it that end inside, at and past a block.
const std::vector<std::size_t> kLeads = [] {
    std::vector<std::size_t> leads;
    for (std::size_t lead = 0; lead <= 33; ++lead) leads.push_back(lead);
    return leads;
}();
const std::vector<std::size_t> kTrails = {0, 1, 15, 16, 17, 31};

// Calls `check(lead, trail)` for a break called `name` after every lead and
// before every trail of kLeads and kTrails.
template <typename Check>
void atEveryAlignment(const char* name, Check check) {
    // 34 leads and 6 trails make 204 calls of `check` for each break.
    for (const std::size_t lead : kLeads) {
        for (const std::size_t trail : kTrails) {
            SCOPED_TRACE(testing::Message()
                         << name << " after " << lead << ", " << trail << " after");
            check(lead, trail);
        }
    }
}

TEST(Utf8CodecTest, TextsEndAtTheirNulAndNullIsEmpty) {
    // The explicit length 5 carries the units past the NUL into the string. c_str() then hides
    // them again, so the lone surrogate at the end must leave no trace in the result.
    const std::u16string wide(u"ab\0c\xD800", 5);
    EXPECT_EQ(fromUtf16(wide.c_str()), "ab");
    EXPECT_EQ(fromUtf16(nullptr), "");
    // The high and low surrogate form one character of four bytes. The low surrogate after them
    // has no partner left and becomes a replacement character of its own.
    EXPECT_EQ(fromUtf16(u"\U0001F600\xDC00"), "\xF0\x9F\x98\x80\xEF\xBF\xBD");
    EXPECT_EQ(toUtf16("x\xC3"), u"x\xFFFD");
    EXPECT_EQ(toUtf16(std::string("ab\0c", 4).c_str()), u"ab");
    EXPECT_EQ(toUtf16(nullptr), u"");
}

TEST(Utf8CodecTest, UnitsKeepEveryUnitNulIncluded) {
    // Here the length comes from the string, so five units give 2 + 1 + 1 + 3 = 7 bytes: "ab", the
    // NUL, 'c' and the replacement for the lone surrogate.
    EXPECT_EQ(fromUtf16Units(std::u16string(u"ab\0c\xD800", 5)),
              std::string("ab\0c\xEF\xBF\xBD", 7));
    EXPECT_EQ(fromUtf16Units(u""), "");
}

TEST(Utf8CodecTest, AsciiRunsBrokenAtEveryAlignmentDecode) {
    // The number of replacements differs by kind of error. E2 82 is a valid start that breaks off,
    // at a letter or at the end of the text, and gives one. In ED A0 80 the second byte may not
    // follow ED, so each of the three bytes is replaced by itself.
    const struct {
        const char* name;
        std::string utf8;
        std::u16string utf16;
    } breaks[] = {
        {"two-byte", "\xC3\xA9", u"\u00E9"},
        {"three-byte", "\xE2\x82\xAC", u"\u20AC"},
        {"four-byte", "\xF0\x9F\x98\x80", u"\U0001F600"},
        {"invalid byte", "\xFF", {R}},
        {"lone continuation byte", "\x80", {R}},
        {"truncated sequence", "\xE2\x82", {R}},
        {"encoded surrogate", "\xED\xA0\x80", {R, R, R}},
    };
    for (const auto& b : breaks) {
        atEveryAlignment(b.name, [&b](std::size_t lead, std::size_t trail) {
            const std::string text = asciiRun(lead) + b.utf8 + asciiRun(trail, 'A');
            const std::u16string expected = wideRun(lead) + b.utf16 + wideRun(trail, 'A');
            EXPECT_EQ(toUtf16(text.c_str()), expected);
            // The text already present must survive, and it also shifts the decoded units by one
            // place in the destination.
            std::u16string appended = u"<";
            appendDecoded(std::string_view(text), appended);
            EXPECT_EQ(appended, u"<" + expected);
            EXPECT_EQ(decodedLength(text.c_str()), expected.size());
        });
    }
}

TEST(Utf8CodecTest, AsciiRunsBrokenAtEveryAlignmentEncode) {
    // U+FF41 has the low byte 0x41, an ASCII 'A', so a test for ASCII that drops the high byte
    // would let it through. The lone high surrogate is followed by a letter or by the end, never
    // by a low surrogate that would complete it.
    const struct {
        const char* name;
        std::u16string utf16;
        std::string utf8;
    } breaks[] = {
        {"first two-byte", u"\u0080", "\xC2\x80"},
        {"above one byte", u"\u0100", "\xC4\x80"},
        {"low byte ASCII, high byte not", u"\uFF41", "\xEF\xBD\x81"},
        {"three-byte", u"\u20AC", "\xE2\x82\xAC"},
        {"surrogate pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
        {"lone high surrogate", {char16_t(0xD800)}, "\xEF\xBF\xBD"},
        {"lone low surrogate", {char16_t(0xDC00)}, "\xEF\xBF\xBD"},
    };
    for (const auto& b : breaks) {
        atEveryAlignment(b.name, [&b](std::size_t lead, std::size_t trail) {
            const std::u16string text = wideRun(lead) + b.utf16 + wideRun(trail, 'A');
            const std::string expected = asciiRun(lead) + b.utf8 + asciiRun(trail, 'A');
            EXPECT_EQ(fromUtf16Units(text), expected);
            EXPECT_EQ(fromUtf16UpToNul(text), expected);
            EXPECT_EQ(fromUtf16(text.c_str()), expected);
            // The length is in bytes and must agree with what the encoders write, with three for a
            // lone surrogate.
            EXPECT_EQ(encodedLength(text.data(), text.data() + text.size()), expected.size());
        });
    }
}

TEST(Utf8CodecTest, NulInsideAnAsciiRun) {
    for (const std::size_t lead : kLeads) {
        SCOPED_TRACE(lead);
        // A NUL is below 0x80 and passes a plain ASCII test, so a block holding one needs a check
        // of its own where the text must end there.
        const std::u16string text = wideRun(lead) + std::u16string(1, u'\0') + wideRun(20, 'A');
        EXPECT_EQ(fromUtf16UpToNul(text), asciiRun(lead));
        EXPECT_EQ(fromUtf16Units(text), asciiRun(lead) + std::string(1, '\0') + asciiRun(20, 'A'));
        // Three bytes a unit is the worst case: a single unit takes at most three, and a pair
        // takes four for two units. The '#' filling would show in the result if the returned end
        // lay beyond the bytes written.
        std::vector<char> out(3 * text.size(), '#');
        char* end = encodeUpToNul(text.data(), text.data() + text.size(), out.data());
        EXPECT_EQ(std::string(out.data(), end), asciiRun(lead));

        const std::string bytes = asciiRun(lead) + std::string(1, '\0') + asciiRun(20, 'A');
        std::u16string decoded;
        appendDecoded(std::string_view(bytes), decoded);
        EXPECT_EQ(decoded, wideRun(lead) + std::u16string(1, u'\0') + wideRun(20, 'A'));
    }
}

TEST(Utf8CodecTest, DecodingStopsAtMaxUnitsWithoutSplittingAPair) {
    const std::string ascii = asciiRun(40);
    // Cut 0 must append nothing, and cut 41 lies past the 40 letters, where the text ends before
    // the limit does.
    for (std::size_t cut = 0; cut <= 41; ++cut) {
        SCOPED_TRACE(cut);
        std::u16string out;
        appendDecoded(ascii.c_str(), out, cut);
        EXPECT_EQ(out, wideRun(cut < 40 ? cut : 40));
    }
    for (const std::size_t lead : kLeads) {
        SCOPED_TRACE(lead);
        const std::string text = asciiRun(lead) + "\xF0\x9F\x98\x80" + "z";
        std::u16string out;
        // Room for one unit is left after the letters, but the character needs two. Decoding stops
        // there, and the 'z' behind it must not fill the gap. With lead + 2 the pair fits exactly
        // and only the 'z' is cut off.
        appendDecoded(text.c_str(), out, lead + 1);
        EXPECT_EQ(out, wideRun(lead));
        out.clear();
        appendDecoded(text.c_str(), out, lead + 2);
        EXPECT_EQ(out, wideRun(lead) + u"\U0001F600");
    }
}

// Long texts go through a chunk on the stack; a pair across two chunks stays
// whole, and so does a pair behind a lone high surrogate at a chunk's end.
TEST(Utf8CodecTest, PairsAcrossChunksOfLongTexts) {
    // Moving the pair one unit at a time makes a chunk end inside this span fall before, within
    // and after it.
    for (std::size_t lead = 1000; lead <= 1040; ++lead) {
        SCOPED_TRACE(lead);
        const std::u16string wide = wideRun(lead) + u"\U0001F600" + wideRun(3000, 'A');
        const std::string narrow = asciiRun(lead) + "\xF0\x9F\x98\x80" + asciiRun(3000, 'A');
        // Comparing inside EXPECT_TRUE keeps texts of thousands of characters out of a failure
        // message.
        EXPECT_TRUE(fromUtf16Units(wide) == narrow);
        EXPECT_TRUE(toUtf16(narrow.c_str()) == wide);

        // Two high surrogates stand in a row here. Only the second has a low one behind it, so the
        // first becomes three bytes and the pair its usual four.
        const std::u16string lonely = wideRun(lead) + u'\xD800' + u"\U0001F600" + wideRun(5);
        const std::string repaired =
            asciiRun(lead) + "\xEF\xBF\xBD" + "\xF0\x9F\x98\x80" + asciiRun(5);
        EXPECT_TRUE(fromUtf16Units(lonely) == repaired);
        EXPECT_TRUE(fromUtf16UpToNul(lonely) == repaired);
        EXPECT_EQ(encodedLength(lonely.data(), lonely.data() + lonely.size()), repaired.size());
    }
}

TEST(Utf8CodecTest, IsWellFormed) {
    // An embedded NUL is legal UTF-8 but is refused here. The replacement character itself is
    // accepted, so well-formedness cannot be judged by decoding and looking for that character. C0
    // AF would spell '/' in two bytes, and F4 90 80 80 would be U+110000.
    struct {
        const char* name;
        std::string text;
        bool wellFormed;
    } cases[] = {
        {"empty", "", true},
        {"ASCII", "vtsc.app", true},
        {"multi-byte characters", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},
        {"replacement character itself", "\xEF\xBF\xBD", true},
        {"embedded NUL", std::string("a\0b", 3), false},
        {"lone continuation byte", "a\x80", false},
        {"truncated sequence", "\xE2\x82", false},
        {"overlong form", "\xC0\xAF", false},
        {"encoded surrogate", "\xED\xA0\x80", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isWellFormed(c.text), c.wellFormed);
    }
}

}  // namespace
}  // namespace trellis
