// StringUtils: conversions of well-formed and ill-formed texts both ways,
// failures with the output untouched, and the bounded copy.
#include "util/string_utils.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/recording_log.h"
#include "util/log_channel.h"

#if defined(__SANITIZE_ADDRESS__)
// The tests run tables of texts through the conversions and the bounded copy, comparing the whole
// output and then the log records. Ill-formed text counts as a success with replacement characters
// and logs nothing, while a null pointer, a refused count or an allocation failure returns false,
// or an empty string from ToUTF8, and logs a warning. The fixture routes utilityLog into
// RecordingLog, whose records are shared, so they are cleared before each test. This macro leaves
// out the test that caps the address space when AddressSanitizer is on, as its shadow memory
// reserves a huge range of addresses.
#define TRELLIS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TRELLIS_ASAN 1
#endif
#endif

namespace trellis {
namespace {

using test::LogRecord;
using test::printable;
using test::RecordingLog;

// Installs the recording function for one test and removes it afterwards, so later tests in the
// process do not log into these records.
class StringUtilsTest : public ::testing::Test {
protected:
    void SetUp() override {
        RecordingLog::clear();
        utilityLog.set(&RecordingLog::function);
    }
    void TearDown() override { utilityLog.set(nullptr); }

    static void expectOneWarning(const std::u16string& text) {
        const std::vector<LogRecord> records = RecordingLog::records();
        // An ASSERT here leaves just this helper, not the calling test, but it does so before
        // records[0] could be read from an empty list.
        ASSERT_EQ(records.size(), 1u) << RecordingLog::describe();
        EXPECT_EQ(records[0].level, 40);
        EXPECT_EQ(records[0].source, u"BRIOUtils");
        EXPECT_EQ(records[0].category, u"StringUtils");
        EXPECT_EQ(records[0].text, text) << printable(records[0].text);
    }
};

std::string hex(const std::string& bytes) {
    std::string out;
    char two[4];
    for (const char b : bytes) {
        // The buffer holds exactly two digits, a space and the terminator. Without the cast a
        // signed char such as C3 would be sign-extended and print as FFFFFFC3, cut off to fit.
        std::snprintf(two, sizeof two, "%02X ", static_cast<unsigned char>(b));
        out += two;
    }
    return out;
}

// Each unpaired surrogate becomes one U+FFFD, the bytes EF BF BD, and its neighbours are kept. In
// "high, then a pair" the first D800 is replaced, while the second joins DC00 to form U+10000,
// which is F0 90 80 80.
TEST_F(StringUtilsTest, NativeToUTF8) {
    struct {
        const char* name;
        std::u16string input;
        std::string expected;
    } cases[] = {
        {"empty", u"", ""},
        {"ASCII", u"abc", "\x61\x62\x63"},
        {"two-byte", u"\u00e9", "\xC3\xA9"},
        {"three-byte", u"\u20ac", "\xE2\x82\xAC"},
        {"last BMP character", u"\uffff", "\xEF\xBF\xBF"},
        {"surrogate pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
        {"largest code point", u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
        {"unpaired high", std::u16string{u'a', char16_t(0xD800), u'b'},
         "a\xEF\xBF\xBD"
         "b"},
        {"unpaired low", std::u16string{char16_t(0xDC00)}, "\xEF\xBF\xBD"},
        {"high at the end", std::u16string{u'x', char16_t(0xDBFF)}, "x\xEF\xBF\xBD"},
        {"high, then a pair", std::u16string{char16_t(0xD800), char16_t(0xD800), char16_t(0xDC00)},
         "\xEF\xBF\xBD\xF0\x90\x80\x80"},
        {"low before high", std::u16string{char16_t(0xDC00), char16_t(0xD800)},
         "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"embedded NUL ends the text", std::u16string(u"ab\0cd", 5), "ab"},
        {"leading NUL", std::u16string(u"\0abc", 4), ""},
    };
    TextBuffer kept;  // one for all the cases, as a caller keeps it
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = "previous";
        EXPECT_TRUE(StringUtils::NativeToUTF8(c.input, out));
        EXPECT_EQ(out, c.expected) << hex(out);
        EXPECT_EQ(StringUtils::ToUTF8(c.input), c.expected);
        // The buffer still holds the previous case's result, so a shorter text after a longer one
        // would show any bytes left over. The check of the unit just past the text makes sure the
        // terminator moved with it.
        EXPECT_TRUE(StringUtils::NativeToUTF8(c.input, kept));
        EXPECT_EQ(kept.text(), c.expected);
        EXPECT_EQ(kept.data()[kept.text().size()], '\0');
    }
    EXPECT_EQ(RecordingLog::records().size(), 0u) << RecordingLog::describe();
}

// An ill-formed sequence gives one U+FFFD for each maximal subpart, not for each byte. E2 82 is a
// valid beginning and gives one, but in E0 80 AF the 80 may not follow E0, so all three bytes are
// replaced separately. In the longest example F1 80 80, E1 80 and C2 give one each before the b.
TEST_F(StringUtilsTest, UTF8ToNative) {
    const char16_t R = 0xFFFD;
    struct {
        const char* name;
        const char* input;
        std::u16string expected;
    } cases[] = {
        {"empty", "", u""},
        {"ASCII", "abc", u"abc"},
        {"two-byte", "\xC3\xA9", u"\u00e9"},
        {"supplementary becomes a pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
        {"largest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        {"lone C3 at the end", "a\xC3", {u'a', R}},
        {"C3 before ASCII keeps the ASCII", "\xC3(", {R, u'('}},
        {"truncated three-byte is one subpart", "\xE2\x82", {R}},
        {"truncated three-byte before ASCII", "\xE2\x82x", {R, u'x'}},
        {"stray continuation bytes", "\x80\xBF", {R, R}},
        {"overlong two-byte", "\xC0\xAF", {R, R}},
        {"overlong C1", "\xC1\xBF", {R, R}},
        {"overlong three-byte", "\xE0\x80\xAF", {R, R, R}},
        {"overlong four-byte", "\xF0\x80\x80\x80", {R, R, R, R}},
        {"encoded surrogate", "\xED\xA0\x80", {R, R, R}},
        {"above U+10FFFF", "\xF4\x90\x80\x80", {R, R, R, R}},
        {"invalid leads F5 and FF", "\xF5\xFF", {R, R}},
        {"Unicode's example of maximal subparts",
         "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
         {u'a', R, R, R, u'b', R, u'c', R, R, u'd'}},
        {"embedded NUL ends the text", "ab\0cd", u"ab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::u16string out = u"previous";
        EXPECT_TRUE(StringUtils::UTF8ToNative(c.input, out));
        EXPECT_EQ(out, c.expected) << printable(out);

        // From a text with its length, into a string with room: decoded in
        // the string's own memory.
        std::u16string roomy(64, u'#');
        // The 64 units exceed the longest expected result, so the conversion has no need to
        // reallocate. The same address afterwards shows that the string's own memory was used.
        const char16_t* memory = roomy.data();
        EXPECT_TRUE(StringUtils::UTF8ToNative(std::string_view(c.input), roomy));
        EXPECT_EQ(roomy, c.expected) << printable(roomy);
        EXPECT_EQ(roomy.data(), memory);
    }
    std::u16string out = u"previous";
    // A view made from a plain pointer already ends at the first NUL. Giving the length 5 puts the
    // NUL inside the view, so here the conversion itself has to stop at it.
    EXPECT_TRUE(StringUtils::UTF8ToNative(std::string_view("ab\0cd", 5), out));
    EXPECT_EQ(out, u"ab");
    EXPECT_EQ(RecordingLog::records().size(), 0u) << RecordingLog::describe();
}

// Every scalar value survives UTF-16 -> UTF-8 -> UTF-16.
TEST_F(StringUtilsTest, EveryCharacterRoundTrips) {
    std::u16string all;
    // Starts at 1 because a NUL would end the text. Surrogates are skipped below, as alone they
    // would come back as U+FFFD.
    for (char32_t c = 1; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        if (c < 0x10000) {
            all.push_back(static_cast<char16_t>(c));
        } else {
            // For U+1F600 the offset is F600: its upper bits, 3D, give D83D, and its low ten bits,
            // 200, give DE00.
            all.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            all.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        }
    }
    const std::string utf8 = StringUtils::ToUTF8(all);
    // One byte for 1 to 7F, two for 80 to 7FF, three for 800 to FFFF less the 2048 surrogates, and
    // four for the rest: 4382591 bytes in total.
    EXPECT_EQ(utf8.size(), 127u + 1920u * 2 + (63488u - 2048u) * 3 + 1048576u * 4);
    std::u16string back;
    ASSERT_TRUE(StringUtils::UTF8ToNative(utf8.c_str(), back));
    // Compared inside EXPECT_TRUE, so a mismatch does not print two strings of over a million
    // characters.
    EXPECT_TRUE(back == all);
}

TEST_F(StringUtilsTest, NullUTF8InputFailsAndKeepsTheOutput) {
    std::u16string out = u"keep";
    EXPECT_FALSE(StringUtils::UTF8ToNative(nullptr, out));
    EXPECT_EQ(out, u"keep");
    expectOneWarning(u"Failed to convert MultiByteToWideChar. ErrorCode::22");
}

TEST_F(StringUtilsTest, FailuresWithoutALogFunctionAreSilent) {
    // Undoes what SetUp installed, so both failures below meet a channel with no function.
    utilityLog.set(nullptr);
    std::u16string out;
    EXPECT_FALSE(StringUtils::UTF8ToNative(nullptr, out));
    EXPECT_FALSE(StringUtils::StrCpy(nullptr, 1, u"a", 1));
    EXPECT_EQ(RecordingLog::records().size(), 0u);
}

// The buffers of a conversion cannot be had once the address space is
// capped just above what the process already uses; done in a child process.
#ifndef TRELLIS_ASAN
void capAddressSpace(std::size_t headroom) {
    // The first number in statm is the total size of the address space in pages. It stays 0 if it
    // cannot be read, and the cap is then the headroom alone.
    long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
        std::fclose(statm);
    }
    const rlim_t limit =
        static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + headroom;
    // Lowers the hard limit along with the soft one, so an unprivileged process cannot raise it
    // again. This must not run in the test process itself.
    const rlimit cap{limit, limit};
    setrlimit(RLIMIT_AS, &cap);
}

TEST_F(StringUtilsTest, AllocationFailuresLogAndKeepTheOutput) {
    // In this style the child runs the test binary afresh instead of continuing from a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Either result is far larger than the 8 MiB of headroom, so its allocation fails. The input
    // and the small kept text are made before the cap, while there is still room. The child
    // reports its verdict through the exit code, and three warnings are expected because three
    // conversions fail.
    constexpr std::size_t Characters = 16u << 20;  // 32 MiB of UTF-16, 48 MiB of UTF-8
    EXPECT_EXIT(
        {
            const std::u16string wide(Characters, u'\u20ac');
            TextBuffer kept;
            StringUtils::NativeToUTF8(u"keep", kept);
            capAddressSpace(8u << 20);
            std::string narrow = "keep";
            const bool converted = StringUtils::NativeToUTF8(wide, narrow);
            const std::string viaToUTF8 = StringUtils::ToUTF8(wide);
            const bool intoKept = StringUtils::NativeToUTF8(wide, kept);
            const bool ok =
                !converted && narrow == "keep" && viaToUTF8.empty() && !intoKept &&
                kept.text() == "keep" &&
                RecordingLog::countContaining(
                    u"Error allocating memory while converting Native string to UTF8 string") == 3;
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // The other direction: 16 MiB of ASCII would need 32 MiB as UTF-16. This child has its own cap
    // and its own records, so one warning is expected.
    EXPECT_EXIT(
        {
            const std::string narrow(Characters, 'a');
            capAddressSpace(8u << 20);
            std::u16string wide = u"keep";
            const bool converted = StringUtils::UTF8ToNative(narrow.c_str(), wide);
            const bool ok =
                !converted && wide == u"keep" &&
                RecordingLog::countContaining(
                    u"Error allocating memory while converting UTF8 string to Native string") == 1;
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
#endif

// The terminator goes at the smaller of the source count and the destination count less one: with
// 5 and 10 four units are copied and the NUL is at index 4. A NUL in the source stops the copying
// earlier, yet that later terminator is still written. So "NUL first" with a count of 3 has NULs
// at 0 and 3, and the two units between them stay untouched.
TEST_F(StringUtilsTest, StrCpy) {
    constexpr std::size_t Size = 12;
    const char16_t F = u'#';  // marks units the copy must not touch
    struct {
        const char* name;
        int32_t dstCount;
        std::u16string source;
        int32_t srcCount;
        std::u16string expected;  // the whole buffer afterwards
    } cases[] = {
        {"destination smaller than source", 5, u"0123456789", 10,
         std::u16string(u"0123\0#######", Size)},
        {"destination one larger", 11, u"0123456789", 10, std::u16string(u"0123456789\0#", Size)},
        {"equal counts", 4, u"0123", 4, std::u16string(u"012\0########", Size)},
        {"source count shorter than text", 11, u"0123456789", 4,
         std::u16string(u"0123\0#######", Size)},
        {"NUL inside the count", 11, std::u16string(u"ab\0cd", 5), 3,
         std::u16string(u"ab\0\0########", Size)},
        {"NUL first", 11, std::u16string(u"\0bcd", 4), 3, std::u16string(u"\0##\0########", Size)},
        {"destination of one", 1, u"abc", 3, std::u16string(u"\0###########", Size)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::u16string buffer(Size, F);
        EXPECT_TRUE(StringUtils::StrCpy(buffer.data(), c.dstCount, c.source.data(), c.srcCount));
        EXPECT_EQ(buffer, c.expected) << printable(buffer);
    }
    EXPECT_EQ(RecordingLog::records().size(), 0u) << RecordingLog::describe();
}

TEST_F(StringUtilsTest, StrCpyReadsNoFurtherThanTheSourceCount) {
    // Has no NUL after the z, and the destination has room for more, so the source count alone
    // must stop the reading.
    const std::array<char16_t, 3> unterminated{u'x', u'y', u'z'};
    std::array<char16_t, 8> buffer{};
    buffer.fill(u'#');
    EXPECT_TRUE(StringUtils::StrCpy(buffer.data(), 8, unterminated.data(), 3));
    // Five units take in the terminator at index 3 and the first untouched unit after it.
    EXPECT_EQ(std::u16string(buffer.data(), 5), std::u16string(u"xyz\0#", 5));
}

// A refused copy writes nothing at all, not even a terminator, and logs one warning. A zero count
// and a negative count are told apart by their messages.
TEST_F(StringUtilsTest, StrCpyRefusals) {
    struct {
        const char* name;
        bool nullDestination;
        bool nullSource;
        int32_t dstCount;
        int32_t srcCount;
        // Compared as a whole and exactly as spelled, so any change to the logged wording has to
        // be made here too.
        std::u16string message;
    } cases[] = {
        {"null destination", true, false, 4, 2,
         u"srcPtr or dstPtr is foubd NULL in StringUtils::StrCpy"},
        {"null source", false, true, 4, 2,
         u"srcPtr or dstPtr is foubd NULL in StringUtils::StrCpy"},
        {"zero destination count", false, false, 0, 2,
         u"Destination or source length is zero in StringUtils::StrCpy"},
        {"zero source count", false, false, 4, 0,
         u"Destination or source length is zero in StringUtils::StrCpy"},
        {"negative destination count", false, false, -1, 2,
         u"Failed to Copy SrcStr to DestStr error:22"},
        {"negative source count", false, false, 4, -3,
         u"Failed to Copy SrcStr to DestStr error:22"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp clears once per test, while expectOneWarning wants a single record for each case.
        RecordingLog::clear();
        std::u16string buffer(4, u'#');
        EXPECT_FALSE(StringUtils::StrCpy(c.nullDestination ? nullptr : buffer.data(), c.dstCount,
                                         c.nullSource ? nullptr : u"ab", c.srcCount));
        EXPECT_EQ(buffer, u"####");
        expectOneWarning(c.message);
    }
}

}  // namespace
}  // namespace trellis
