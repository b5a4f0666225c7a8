// formatWide against the format language: a table of the conversions the
// system uses, and integer and floating-point output compared with snprintf
// over a grid of flags, widths and precisions.
#include "util/wide_format.h"

#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "tests/support/recording_log.h"

namespace trellis {
namespace {

using test::printable;

// Turns each byte into one unit, which is correct only for ASCII, such as the formats and the C
// library's output compared here.
std::u16string widen(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

// Argument types differ from row to row, so each row holds its whole call as a function. The call
// runs in the loop under the row's trace, not while the table is being built.
struct Case {
    const char* name;
    std::function<std::u16string()> format;
    std::u16string expected;
};

// The letters choose the encoding of a text argument: %s, %ls, %ws and %lS read UTF-16, while %hs
// and %S read UTF-8. An argument of the other kind would be read with the wrong unit size.
TEST(WideFormatTest, ConversionsAsTheSystemUsesThem) {
    // Typed null pointers give the null rows the same argument types as real texts. The lambdas
    // that use them capture by value.
    const char16_t* nullWide = nullptr;
    const char* nullNarrow = nullptr;
    // Widths and precisions count UTF-16 units of the result. U+1F600 is two units, so %4s adds
    // two blanks, and %.1hs drops it whole because half a pair may not be written. A null text is
    // cut like any other: "(null)" at precision 3 is "(nu". Narrow integers wrap: 200 - 256 = -56
    // for %hhd and 70000 - 65536 = 4464 for %hu. 2.25 lies exactly between two results and rounds
    // to the even digit, 2.2.
    const Case cases[] = {
        {"literal only", [] { return formatWideArgs(u"plain text"); }, u"plain text"},
        {"empty format", [] { return formatWideArgs(u""); }, u""},
        {"%s UTF-16", [] { return formatWideArgs(u"Message received from Core = %s", u"VTSC.x"); },
         u"Message received from Core = VTSC.x"},
        {"%s null", [=] { return formatWideArgs(u"[%s]", nullWide); }, u"[(null)]"},
        {"%ls", [] { return formatWideArgs(u"%ls|%ls", u"a\u00e9", u"\U0001F600"); },
         u"a\u00e9|\U0001F600"},
        {"%ws", [] { return formatWideArgs(u"%ws", u"w"); }, u"w"},
        {"%hs UTF-8", [] { return formatWideArgs(u"id=%hs", "caf\xc3\xa9"); }, u"id=caf\u00e9"},
        {"%S UTF-8", [] { return formatWideArgs(u"%S", "\xf0\x9f\x98\x80"); }, u"\U0001F600"},
        {"%hs null", [=] { return formatWideArgs(u"%hs", nullNarrow); }, u"(null)"},
        {"%S null", [=] { return formatWideArgs(u"%S", nullNarrow); }, u"(null)"},
        {"%hs ill-formed", [] { return formatWideArgs(u"%hs", "a\xc3"); }, u"a\ufffd"},
        {"%lS is UTF-16", [] { return formatWideArgs(u"%lS", u"x"); }, u"x"},
        {"%c UTF-16 unit", [] { return formatWideArgs(u"%c%c", u'A', 0x20AC); }, u"A\u20ac"},
        {"%hc byte", [] { return formatWideArgs(u"%hc", 'z'); }, u"z"},
        {"%C byte", [] { return formatWideArgs(u"%C", 'q'); }, u"q"},
        {"%hc non-ASCII byte", [] { return formatWideArgs(u"%hc", '\xe9'); }, u"\ufffd"},
        {"%3c", [] { return formatWideArgs(u"%3c|%-3c|", u'x', u'y'); }, u"  x|y  |"},
        {"%10s", [] { return formatWideArgs(u"[%10s]", u"abc"); }, u"[       abc]"},
        {"%-5s", [] { return formatWideArgs(u"[%-5s]", u"ab"); }, u"[ab   ]"},
        {"%.2s", [] { return formatWideArgs(u"[%.2s]", u"abcdef"); }, u"[ab]"},
        {"%6.2s", [] { return formatWideArgs(u"[%6.2s]", u"abcdef"); }, u"[    ab]"},
        {"%.0s", [] { return formatWideArgs(u"[%.0s]", u"abc"); }, u"[]"},
        {"width in UTF-16 units", [] { return formatWideArgs(u"[%4s]", u"\U0001F600"); },
         u"[  \U0001F600]"},
        {"%5hs counts UTF-16 units", [] { return formatWideArgs(u"[%5hs]", "\xc3\xa9\xc3\xa9"); },
         u"[   \u00e9\u00e9]"},
        {"%.1hs", [] { return formatWideArgs(u"[%.1hs]", "\xc3\xa9xyz"); }, u"[\u00e9]"},
        {"%.1hs never splits a pair", [] { return formatWideArgs(u"[%.1hs]", "\xf0\x9f\x98\x80"); },
         u"[]"},
        {"%.3s null", [=] { return formatWideArgs(u"[%.3s]", nullWide); }, u"[(nu]"},
        {"%*s", [] { return formatWideArgs(u"[%*s]", 4, u"ab"); }, u"[  ab]"},
        {"%*s negative width", [] { return formatWideArgs(u"[%*s]", -4, u"ab"); }, u"[ab  ]"},
        {"%.*s", [] { return formatWideArgs(u"[%.*s]", 2, u"abcd"); }, u"[ab]"},
        {"%.*s negative precision", [] { return formatWideArgs(u"[%.*s]", -1, u"abcd"); },
         u"[abcd]"},
        {"%*.*d", [] { return formatWideArgs(u"[%*.*d]", 6, 3, 7); }, u"[   007]"},
        {"%d", [] { return formatWideArgs(u"%d %d", 0, -17); }, u"0 -17"},
        {"%i", [] { return formatWideArgs(u"%i", INT_MIN); }, u"-2147483648"},
        {"%u", [] { return formatWideArgs(u"%u", 4000000000u); }, u"4000000000"},
        {"%.3d", [] { return formatWideArgs(u"%.3d", 5); }, u"005"},
        {"%05d", [] { return formatWideArgs(u"%05d", -42); }, u"-0042"},
        {"%x %X", [] { return formatWideArgs(u"%x %X", 0x8007000eu, 0xbeefu); }, u"8007000e BEEF"},
        {"%#x", [] { return formatWideArgs(u"%#x %#X %#x", 255, 255, 0); }, u"0xff 0XFF 0"},
        {"%o", [] { return formatWideArgs(u"%o %#o", 8, 8); }, u"10 010"},
        {"%I64d", [] { return formatWideArgs(u"%I64d", INT64_MIN); }, u"-9223372036854775808"},
        {"%I64u", [] { return formatWideArgs(u"%I64u", UINT64_MAX); }, u"18446744073709551615"},
        {"%I32d", [] { return formatWideArgs(u"%I32d", int32_t{-5}); }, u"-5"},
        {"%ld is 64-bit", [] { return formatWideArgs(u"%ld", LONG_MAX); }, u"9223372036854775807"},
        {"%lld", [] { return formatWideArgs(u"%lld", -1234567890123LL); }, u"-1234567890123"},
        {"%zu", [] { return formatWideArgs(u"%zu", SIZE_MAX); }, u"18446744073709551615"},
        {"%zd", [] { return formatWideArgs(u"%zd", static_cast<ssize_t>(-3)); }, u"-3"},
        {"%jd %td", [] { return formatWideArgs(u"%jd %td", intmax_t{9}, ptrdiff_t{-9}); }, u"9 -9"},
        {"%hhd wraps", [] { return formatWideArgs(u"%hhd %hhu", 200, 300); }, u"-56 44"},
        {"%hd wraps", [] { return formatWideArgs(u"%hd %hu", 40000, 70000); }, u"-25536 4464"},
        {"%p", [] { return formatWideArgs(u"%p", reinterpret_cast<void*>(0x1234)); }, u"0x1234"},
        {"%p null", [] { return formatWideArgs(u"%p", nullptr); }, u"(nil)"},
        {"%f", [] { return formatWideArgs(u"%f %.2f", 1.5, 2.345); }, u"1.500000 2.35"},
        {"%e %E", [] { return formatWideArgs(u"%e %E", 12345.678, 0.5); },
         u"1.234568e+04 5.000000E-01"},
        {"%g %G", [] { return formatWideArgs(u"%g %G", 0.0001, 1e20); }, u"0.0001 1E+20"},
        {"%a", [] { return formatWideArgs(u"%a", 1.0); }, u"0x1p+0"},
        {"%Lf", [] { return formatWideArgs(u"%.1Lf", 2.25L); }, u"2.2"},
        {"%%", [] { return formatWideArgs(u"100%% of %d", 3); }, u"100% of 3"},
        {"unknown conversion copied", [] { return formatWideArgs(u"a %y b %5k c"); },
         u"a %y b %5k c"},
        {"%n never writes", [] { return formatWideArgs(u"x%ny"); }, u"x%ny"},
        {"format ends inside a directive", [] { return formatWideArgs(u"tail %-0"); }, u"tail %-0"},
        {"lone percent at end", [] { return formatWideArgs(u"50%"); }, u"50%"},
        {"mixed",
         [] {
             return formatWideArgs(u"File '%s' is with read-only. Its attribute is: '%d'.",
                                   u"/tmp/a", 16);
         },
         u"File '/tmp/a' is with read-only. Its attribute is: '16'."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The format call happens here, inside the trace, so a failure names its row.
        const std::u16string actual = c.format();
        EXPECT_EQ(actual, c.expected) << printable(actual);
    }
}

// A null format gives no text at all, unlike a null argument of %s, which is written as "(null)".
TEST(WideFormatTest, NullFormatGivesEmptyText) { EXPECT_EQ(formatWideArgs(nullptr), u""); }

TEST(WideFormatTest, LongOutputKeepsEverything) {
    // The number between the two long texts shows that output goes on correctly after the first
    // one, and that the second is read from the right argument.
    const std::u16string long1(5000, u'a');
    const std::u16string out = formatWideArgs(u"<%s>%d<%s>", long1.c_str(), 12, long1.c_str());
    EXPECT_EQ(out, u"<" + long1 + u">12<" + long1 + u">");

    // Larger than any internal number buffer.
    const std::u16string wide = formatWideArgs(u"%300d|%.200f", 1, 1.0);
    // Width 300 leaves 299 blanks before the one digit. Precision 200 gives the digit, the point
    // and 200 zeros.
    EXPECT_EQ(wide, std::u16string(299, u' ') + u"1|1." + std::u16string(200, u'0'));
    // 1e300 has 301 digits before the point. The other 7 characters are the point and the six
    // decimals of a plain %f.
    EXPECT_EQ(formatWideArgs(u"%f", 1e300).size(), 301u + 7u);
}

TEST(WideFormatTest, ArgumentsAreReadInOrderAcrossConversions) {
    // Pointers, integers of two sizes and a double alternate, so a conversion that takes an
    // argument of the wrong size or kind spoils those after it. The last directive takes two
    // arguments: 3 is the width and 9 the value, which gives "  9".
    EXPECT_EQ(formatWideArgs(u"%hs-%lld-%s-%f-%c-%*d", "n", 1LL, u"w", 0.5, u'c', 3, 9),
              u"n-1-w-0.500000-c-  9");
}

// The C library is the reference for numbers.
std::u16string expectedFromC(const char* narrow, long long value, bool isSigned) {
    // The longest result is far below 256: a field of 25, or the 22 octal digits of a 64-bit value
    // with a prefix, and the two brackets.
    char buffer[256];
    // The unsigned conversions need an unsigned argument in C. The cast keeps the 64 bits, so -1
    // prints as 18446744073709551615 with %llu.
    if (isSigned) std::snprintf(buffer, sizeof buffer, narrow, value);
    else std::snprintf(buffer, sizeof buffer, narrow, static_cast<unsigned long long>(value));
    return widen(buffer);
}

TEST(WideFormatTest, IntegersMatchCPrintfOverFlagsWidthsAndPrecisions) {
    // The pairs test which flag wins: '-' cancels '0', and '+' cancels the blank. With the other
    // tables this makes 12 * 4 * 5 * 6 * 10 = 14400 comparisons.
    const char* flags[] = {"", "-", "+", " ", "#", "0", "-0", "+0", " 0", "#0", "-#", "+ "};
    const char* widths[] = {"", "1", "6", "25"};
    // A point without digits means precision 0, which is not the same as no precision: the value 0
    // then prints no digits with %d. A given precision also turns off the '0' flag for integers.
    const char* precisions[] = {"", ".", ".0", ".1", ".4"};
    const char conversions[] = {'d', 'i', 'u', 'x', 'X', 'o'};
    const long long values[] = {0, 1, -1, 7, 42, -42, 255, INT32_MAX, LLONG_MIN, LLONG_MAX};
    for (const char* flag : flags) {
        for (const char* width : widths) {
            for (const char* precision : precisions) {
                for (const char conversion : conversions) {
                    const bool isSigned = conversion == 'd' || conversion == 'i';
                    // Flag "-0", width "6", precision ".1" and 'd' give "[%-06.1lld]". The
                    // brackets make blanks at either end visible, and "ll" matches the type of the
                    // values.
                    const std::string narrow =
                        std::string("[%") + flag + width + precision + "ll" + conversion + "]";
                    const std::u16string wide = widen(narrow);
                    for (const long long value : values) {
                        const std::u16string actual = formatWideArgs(wide.c_str(), value);
                        // ASSERT ends the test at the first difference, so one mistake does not
                        // produce thousands of failures.
                        ASSERT_EQ(actual, expectedFromC(narrow.c_str(), value, isSigned))
                            << narrow << " with " << value << " gave " << printable(actual);
                    }
                }
            }
        }
    }
}

// The plain directives (%s %d %lld %x alone) take a road of their own; at
// the edges of their values and of what may follow them they write what C
// printf writes, and a directive that only starts like one goes the general
// way.
TEST(WideFormatTest, PlainDirectivesMatchCPrintfAtTheirEdges) {
    // The characters '-', '0', '#' and '+' are flags only between the percent sign and the
    // conversion. After the 'd' they are text: "%d0" with 10 gives "100".
    const char* intFormats[] = {"%d", "[%d]", "%d-5", "%d0", "%d#", "%d+%d", "%d%%", "%dx"};
    // INT_MIN has no positive counterpart in an int, so writing the sign and then negating the
    // value would overflow. INT_MIN + 1 is the lowest value that can be negated. 9 and 10, and 99
    // and 100, are the steps where a digit is added.
    const int ints[] = {INT_MIN, INT_MIN + 1, -10, -1, 0, 1, 9, 10, 99, 100, INT_MAX};
    for (const char* format : intFormats) {
        const std::u16string wide = widen(format);
        for (const int value : ints) {
            char narrow[64];
            // The value is passed twice for "%d+%d". Formats with one directive leave the second
            // argument unused, which C printf permits.
            std::snprintf(narrow, sizeof narrow, format, value, value);
            ASSERT_EQ(formatWideArgs(wide.c_str(), value, value), widen(narrow))
                << format << " with " << value;
        }
    }
    const char* longFormats[] = {"%lld", "%lld-", "%lld0", "%lldd", "%lld %lld"};
    // 1000000000000000000 is the smallest value with 19 digits, the greatest number of digits a
    // long long can have.
    const long long longs[] = {LLONG_MIN, LLONG_MIN + 1,         -1,       0,
                               1,         1000000000000000000LL, LLONG_MAX};
    for (const char* format : longFormats) {
        const std::u16string wide = widen(format);
        for (const long long value : longs) {
            // Two of the longest values with a blank between them take 20 + 1 + 20 = 41
            // characters, so 64 is enough.
            char narrow[64];
            std::snprintf(narrow, sizeof narrow, format, value, value);
            ASSERT_EQ(formatWideArgs(wide.c_str(), value, value), widen(narrow))
                << format << " with " << value;
        }
    }
    // The 'X' after "%x" and the "0x" before it are plain text. Neither may change the case of the
    // digits or act as a prefix: 0 with "0x%x" gives "0x0", whereas %#x writes no prefix for 0.
    const char* hexFormats[] = {"%x", "%x#", "%x0", "%xX", "0x%x"};
    // 0xf and 0x10 lie on either side of a new digit, and UINT_MAX fills all eight.
    const unsigned hexes[] = {0, 1, 0xf, 0x10, 0xabcdef, 0x8007000e, UINT_MAX};
    for (const char* format : hexFormats) {
        const std::u16string wide = widen(format);
        for (const unsigned value : hexes) {
            char narrow[64];
            std::snprintf(narrow, sizeof narrow, format, value);
            ASSERT_EQ(formatWideArgs(wide.c_str(), value), widen(narrow))
                << format << " with " << value;
        }
    }
    const char16_t* nullWide = nullptr;
    // These rows begin like a plain directive and then differ. %ld, %lx, %llx and %llu have to
    // read a long or long long, a format that ends after %l or %ll is copied as it stands, and a
    // flag or width before the letter still applies: %03x with 10 gives "00a".
    const Case cases[] = {
        {"%s null", [=] { return formatWideArgs(u"%s|%s", nullWide, u""); }, u"(null)|"},
        {"%s then flag-like text", [] { return formatWideArgs(u"%s-5%s0%s#", u"a", u"b", u"c"); },
         u"a-5b0c#"},
        {"%l alone is long", [] { return formatWideArgs(u"%ld|%lx", -5L, 255UL); }, u"-5|ff"},
        {"%ll other than d", [] { return formatWideArgs(u"%llx|%llu", 255ULL, 7ULL); }, u"ff|7"},
        {"%ll at the end", [] { return formatWideArgs(u"n=%ll"); }, u"n=%ll"},
        {"%l at the end", [] { return formatWideArgs(u"n=%l"); }, u"n=%l"},
        {"flags still count", [] { return formatWideArgs(u"%-3d|%03x|%5s", 1, 10, u"ab"); },
         u"1  |00a|   ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::u16string actual = c.format();
        EXPECT_EQ(actual, c.expected) << printable(actual);
    }
}

TEST(WideFormatTest, FloatingPointMatchesCPrintf) {
    // %#.0f keeps the point although no decimals follow, and the bar after %-12g makes the
    // trailing blanks visible.
    const char* directives[] = {"%f",      "%.0f", "%#.0f", "%+.3e", "% 12.4E", "%-12g|",
                                "%012.3f", "%#g",  "%G",    "%a",    "%.2A",    "%10.1f"};
    // The special values test more than digits: -0.0 and -NAN must show the sign C shows, and
    // INFINITY is not filled with zeros under %012.3f.
    const double values[] = {0.0, -0.0, 1.0 / 3.0, -2.5, 1e-10, 123456789.0, 1e300, INFINITY, -NAN};
    for (const char* directive : directives) {
        const std::u16string wide = widen(directive);
        for (const double value : values) {
            // The longest text is 1e300 with %f, 308 characters.
            char buffer[512];
            std::snprintf(buffer, sizeof buffer, directive, value);
            const std::u16string actual = formatWideArgs(wide.c_str(), value);
            ASSERT_EQ(actual, widen(buffer)) << directive << " gave " << printable(actual);
        }
    }
}

// A host may switch the process to a locale with a decimal comma; the log
// text must not follow it. The locale is built for the test with localedef,
// holding only its numeric category.
class CommaLocale {
public:
    // Each step may fail without an error being raised. active_ then stays false and the test is
    // skipped.
    CommaLocale() {
        char pattern[] = "/tmp/trellis_locale_XXXXXX";
        if (mkdtemp(pattern) == nullptr) return;
        // The folder is recorded as soon as it exists, so the destructor removes it even when a
        // later step fails.
        folder_ = pattern;
        const std::string source = folder_ + "/comma.src";
        if (FILE* f = std::fopen(source.c_str(), "w")) {
            std::fputs(
                "LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\ngrouping 3;3\nEND LC_NUMERIC\n",
                f);
            std::fclose(f);
        }
        // -c makes localedef write its output despite warnings, which a source with only the
        // numeric category gives rise to.
        const std::string command = "localedef -c -i '" + source + "' -f UTF-8 '" + folder_ +
                                    "/comma.UTF-8' >/dev/null 2>&1";
        // Only a failure to start the command ends the attempt here. A nonzero exit status is
        // passed over because localedef may return one after mere warnings; whether setlocale can
        // load the result decides.
        if (std::system(command.c_str()) == -1) return;
        const char* previous = std::setlocale(LC_NUMERIC, nullptr);
        // The name is copied before the locale changes, because a later setlocale call may
        // overwrite the string it returned.
        saved_ = previous != nullptr ? previous : "C";
        // LOCPATH tells the C library where to look for locales. It is needed only during the
        // setlocale call and is removed straight after.
        setenv("LOCPATH", folder_.c_str(), 1);
        // setlocale returns null and leaves the current locale alone when it cannot load the new
        // one, so active_ also records whether there is anything to restore.
        active_ = std::setlocale(LC_NUMERIC, "comma.UTF-8") != nullptr;
        unsetenv("LOCPATH");
    }
    ~CommaLocale() {
        // The locale belongs to the whole process and would reach later tests if it were not put
        // back.
        if (active_) std::setlocale(LC_NUMERIC, saved_.c_str());
        // The overload with an error code reports a failed removal through it, so that failure
        // does not throw out of the destructor.
        std::error_code ignored;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    }
    bool active() const { return active_; }

private:
    std::string folder_;
    std::string saved_;
    bool active_ = false;
};

TEST(WideFormatTest, DecimalPointIgnoresTheProcessLocale) {
    // The locale stays in force until this object is destroyed at the end of the test, so both
    // formatters below run under it.
    const CommaLocale comma;
    if (!comma.active()) GTEST_SKIP() << "localedef could not build a decimal-comma locale";
    char narrow[32];
    // The C library has to print the comma first. Otherwise the last check would pass without
    // showing that formatWideArgs ignores the locale.
    std::snprintf(narrow, sizeof narrow, "%.2f", 1.25);
    ASSERT_STREQ(narrow, "1,25") << "the locale is not in effect";
    EXPECT_EQ(formatWideArgs(u"%.2f %g %e", 1.25, 0.5, 2.0), u"1.25 0.5 2.000000e+00");
}

}  // namespace
}  // namespace trellis
