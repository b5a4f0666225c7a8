// formatWide: the UTF-16 printf of the whole system (log file target, hosts'
// log functions in tests). Literal runs are copied in bulk; the plain
// directives (%s %d %lld %x alone) take a short road of their own; integers
// and strings are formatted here, floating-point numbers and pointers by snprintf
// under the "C" locale so that a host's setlocale never changes the output.
// The only allocation is the output string's (none when the caller's string
// has the room). Stateless and thread-safe.
#include "util/wide_format.h"

#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <locale.h>
#include <string>
#include <sys/types.h>
#include <type_traits>

#include "util/utf8_codec.h"

namespace trellis {
namespace {

enum class Length {
    None,
    Char,
    Short,
    Long,
    LongLong,
    Size,
    Max,
    PtrDiff,
    LongDouble,
    Int64,
    Int32,
    Wide
};

// One conversion directive: "%" flags width .precision length conversion.
struct Directive {
    bool left = false;
    bool plus = false;
    bool space = false;
    bool alternate = false;
    bool zero = false;
    int width = 0;
    // Zero is a real precision, so absence needs a value of its own: %.0d prints nothing for 0,
    // and %.0s prints no text.
    int precision = -1;  // -1: none given
    Length length = Length::None;
    char16_t conversion = 0;
};

// The array includes its terminator: string() walks it to the NUL, while plainText takes one off
// std::size.
constexpr char16_t NullText[] = u"(null)";

bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Reads a decimal number, saturating instead of overflowing.
int readNumber(const char16_t*& p) {
    // With no digit at `p` the result is 0 and `p` stays put, which is how a missing width becomes
    // 0 and "%.f" gets precision 0.
    int value = 0;
    for (; isDigit(*p); ++p) {
        const int digit = *p - u'0';
        // The test comes before the multiplication, so nothing overflows. For 2147483648 the last
        // step has value 214748364 and digit 8; the bound is (2147483647 - 8) / 10 = 214748363, so
        // the result becomes INT32_MAX. Further digits are still consumed and leave it there.
        value = value > (INT32_MAX - digit) / 10 ? INT32_MAX : value * 10 + digit;
    }
    return value;
}

// The "C" locale for the floating-point conversions, created once.
locale_t classicLocale() {
    // Initialisation of a function-local static is thread-safe, and the locale is kept for the
    // life of the process. If newlocale fails this stays 0, and ClassicLocaleScope then leaves the
    // thread's locale alone.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return locale;
}

// Switches the calling thread to the "C" locale for one snprintf.
class ClassicLocaleScope {
public:
    ClassicLocaleScope() {
        // uselocale changes the calling thread only and returns the locale it had, which the
        // destructor puts back. previous_ stays 0 when no switch was made.
        if (classicLocale() != static_cast<locale_t>(0)) previous_ = uselocale(classicLocale());
    }
    ~ClassicLocaleScope() {
        if (previous_ != static_cast<locale_t>(0)) uselocale(previous_);
    }
    ClassicLocaleScope(const ClassicLocaleScope&) = delete;
    ClassicLocaleScope& operator=(const ClassicLocaleScope&) = delete;

private:
    locale_t previous_ = static_cast<locale_t>(0);
};

// Walks the format once and appends to `out_`. Arguments are read through a pointer to one
// va_list, so every method advances the same cursor; a directive must take its values in C's
// order: '*' width, '*' precision, then the value.
class Formatter {
public:
    Formatter(std::u16string& out, va_list* args) : out_(out), args_(args) {}

    void run(const char16_t* format) {
        const char16_t* p = format;
        while (*p != 0) {
            const char16_t* run = p;
            while (*p != 0 && *p != u'%') ++p;
            out_.append(run, static_cast<std::size_t>(p - run));
            if (*p == 0) break;
            p = conversion(p);
        }
    }

private:
    // Formats the directive starting at `percent`; returns what follows it.
    const char16_t* conversion(const char16_t* percent) {
        // A directive that is not plain is turned down before any argument is read, so the general
        // path below starts with the cursor where it was.
        if (const char16_t* after = plainConversion(percent + 1)) return after;
        Directive directive;
        const char16_t* p = parse(percent + 1, directive);
        // The unfinished directive is copied as text: "50%" comes out as "50%". Returning the NUL
        // ends the loop in run().
        if (*p == 0) {  // the format ends inside a directive
            out_.append(percent);
            return p;
        }
        directive.conversion = *p;
        switch (*p) {
            case u'd':
            case u'i': signedInteger(directive); break;
            case u'u':
            case u'x':
            case u'X':
            case u'o': unsignedInteger(directive); break;
            case u'e':
            case u'E':
            case u'f':
            case u'F':
            case u'g':
            case u'G':
            case u'a':
            case u'A': floating(directive); break;
            case u'p': pointer(directive); break;
            case u's':
            case u'S': string(directive); break;
            case u'c':
            case u'C': character(directive); break;
            // Takes no argument, and flags or a width are ignored: "%5%" gives a single percent
            // sign.
            case u'%': out_.push_back(u'%'); break;
            default:  // unknown (and %n, which is never written through)
                // Copied as written, the conversion character included, and no value is read for
                // it: "%5q" comes out as "%5q".
                out_.append(percent, static_cast<std::size_t>(p + 1 - percent));
                break;
        }
        return p + 1;
    }

    // The plain directives, most of what the system logs: %s %d %lld %x
    // with no flag, width or precision. They are written here without
    // parsing a Directive, exactly as the general path writes them. Returns
    // what follows the directive at `p` (just after the '%'), or null when
    // it is no plain one.
    const char16_t* plainConversion(const char16_t* p) {
        switch (p[0]) {
            case u's': plainText(va_arg(*args_, const char16_t*)); return p + 1;
            case u'd': plainDecimal(va_arg(*args_, int)); return p + 1;
            case u'x': plainHex(va_arg(*args_, unsigned)); return p + 1;
            case u'l':
                // The order of the tests keeps the reads inside the format: p[2] is looked at only
                // when p[1] is an 'l' and so not the NUL. %ld, %lu and %llx go to the general
                // path.
                if (p[1] != u'l' || p[2] != u'd') return nullptr;
                plainDecimal(va_arg(*args_, long long));
                return p + 3;
            default: return nullptr;
        }
    }

    void plainText(const char16_t* text) {
        if (text == nullptr) {
            out_.append(NullText, std::size(NullText) - 1);
        } else {
            out_.append(text);
        }
    }

    // The digits are made back to front in a buffer and appended at once;
    // the division by a constant is a multiplication.
    template <typename Signed>
    void plainDecimal(Signed value) {
        using Unsigned = std::make_unsigned_t<Signed>;
        // Negated as unsigned, because the smallest value has no positive counterpart in its own
        // type: for int -2147483648, 0 - 2147483648 wraps to 2147483648, the right magnitude.
        Unsigned magnitude =
            value < 0 ? Unsigned{0} - static_cast<Unsigned>(value) : static_cast<Unsigned>(value);
        // Enough for a 64-bit value: at most 19 digits and a sign.
        char16_t digits[24];
        char16_t* const end = std::end(digits);
        char16_t* begin = end;
        // The body runs before the test so that 0 still yields one digit.
        do {
            *--begin = static_cast<char16_t>(u'0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        if (value < 0) *--begin = u'-';
        out_.append(begin, static_cast<std::size_t>(end - begin));
    }

    void plainHex(unsigned value) {
        // Exactly the hex digits of a 32-bit unsigned, four bits each, with no room for a sign or
        // prefix. 0x1F writes 'f', then '1' in front of it.
        char16_t digits[8];
        char16_t* const end = std::end(digits);
        char16_t* begin = end;
        do {
            *--begin = static_cast<char16_t>(u"0123456789abcdef"[value & 0xF]);
            value >>= 4;
        } while (value != 0);
        out_.append(begin, static_cast<std::size_t>(end - begin));
    }

    // Fills `directive` and returns the position of the conversion character, or of the NUL when
    // the format ends first. It reads arguments for '*', so it must run before the value is
    // fetched.
    const char16_t* parse(const char16_t* p, Directive& directive) {
        // Flags may come in any order and repeat. A leading 0 is taken here as a flag, so "%08d"
        // gives zero = true and width 8.
        for (;; ++p) {
            if (*p == u'-') directive.left = true;
            else if (*p == u'+') directive.plus = true;
            else if (*p == u' ') directive.space = true;
            else if (*p == u'#') directive.alternate = true;
            else if (*p == u'0') directive.zero = true;
            else break;
        }
        if (*p == u'*') {
            ++p;
            const int width = va_arg(*args_, int);
            // A negative '*' width means left alignment at its absolute value: -8 acts like
            // "%-8d". INT32_MIN cannot be negated in an int, so it saturates.
            if (width < 0) {
                directive.left = true;
                directive.width = width == INT32_MIN ? INT32_MAX : -width;
            } else {
                directive.width = width;
            }
        } else {
            directive.width = readNumber(p);
        }
        if (*p == u'.') {
            ++p;
            if (*p == u'*') {
                ++p;
                const int precision = va_arg(*args_, int);
                // A negative '*' precision counts as none given, as in C.
                directive.precision = precision < 0 ? -1 : precision;
            } else {
                directive.precision = readNumber(p);
            }
        }
        return parseLength(p, directive);
    }

    // Consumes at most one modifier. The two- and three-unit forms are tested before the shorter
    // ones they begin with, otherwise "lld" would be read as 'l' followed by an unknown
    // conversion. Each later unit is read only after the one before it matched, so a NUL stops the
    // look-ahead.
    static const char16_t* parseLength(const char16_t* p, Directive& directive) {
        switch (*p) {
            case u'h':
                if (p[1] == u'h') {
                    directive.length = Length::Char;
                    return p + 2;
                }
                directive.length = Length::Short;
                return p + 1;
            case u'l':
                if (p[1] == u'l') {
                    directive.length = Length::LongLong;
                    return p + 2;
                }
                directive.length = Length::Long;
                return p + 1;
            case u'z': directive.length = Length::Size; return p + 1;
            case u'j': directive.length = Length::Max; return p + 1;
            case u't': directive.length = Length::PtrDiff; return p + 1;
            case u'L': directive.length = Length::LongDouble; return p + 1;
            case u'w': directive.length = Length::Wide; return p + 1;
            case u'I':
                if (p[1] == u'6' && p[2] == u'4') {
                    directive.length = Length::Int64;
                    return p + 3;
                }
                if (p[1] == u'3' && p[2] == u'2') {
                    directive.length = Length::Int32;
                    return p + 3;
                }
                directive.length = Length::PtrDiff;  // plain I: pointer-sized
                return p + 1;
            default: return p;
        }
    }

    // The type named in each va_arg has to match what the caller passed, or this argument and
    // those after it are misread.
    void signedInteger(const Directive& directive) {
        long long value = 0;
        switch (directive.length) {
            // Variadic arguments narrower than int arrive promoted to int, so they are fetched as
            // int and then cut down: %hhd of 300 prints 44.
            case Length::Char: value = static_cast<signed char>(va_arg(*args_, int)); break;
            case Length::Short: value = static_cast<short>(va_arg(*args_, int)); break;
            case Length::Long: value = va_arg(*args_, long); break;
            case Length::LongLong: value = va_arg(*args_, long long); break;
            case Length::Size: value = va_arg(*args_, ssize_t); break;
            case Length::Max: value = va_arg(*args_, intmax_t); break;
            case Length::PtrDiff: value = va_arg(*args_, ptrdiff_t); break;
            case Length::Int64: value = va_arg(*args_, int64_t); break;
            case Length::Int32: value = va_arg(*args_, int32_t); break;
            default: value = va_arg(*args_, int); break;
        }
        const bool negative = value < 0;
        const unsigned long long magnitude = negative
                                                 ? 0ULL - static_cast<unsigned long long>(value)
                                                 : static_cast<unsigned long long>(value);
        // A minus wins over '+', and '+' over a space; 0 means that no sign is written.
        const char sign = negative ? '-' : directive.plus ? '+' : directive.space ? ' ' : 0;
        integer(directive, magnitude, sign);
    }

    void unsignedInteger(const Directive& directive) {
        unsigned long long value = 0;
        switch (directive.length) {
            case Length::Char: value = static_cast<unsigned char>(va_arg(*args_, unsigned)); break;
            case Length::Short:
                value = static_cast<unsigned short>(va_arg(*args_, unsigned));
                break;
            case Length::Long: value = va_arg(*args_, unsigned long); break;
            case Length::LongLong: value = va_arg(*args_, unsigned long long); break;
            case Length::Size: value = va_arg(*args_, size_t); break;
            case Length::Max: value = va_arg(*args_, uintmax_t); break;
            // Fetched as signed and then converted, so a negative difference prints as its two's
            // complement value.
            case Length::PtrDiff: value = static_cast<size_t>(va_arg(*args_, ptrdiff_t)); break;
            case Length::Int64: value = va_arg(*args_, uint64_t); break;
            case Length::Int32: value = va_arg(*args_, uint32_t); break;
            default: value = va_arg(*args_, unsigned); break;
        }
        // No sign is passed, so '+' and space have no effect on unsigned conversions.
        integer(directive, value, 0);
    }

    // C printf's integer layout: [pad][sign|0x][zeros][digits][pad].
    void integer(const Directive& directive, unsigned long long value, char sign) {
        const unsigned base = directive.conversion == u'o'                                     ? 8
                              : (directive.conversion == u'x' || directive.conversion == u'X') ? 16
                                                                                               : 10;
        const char* digitSet =
            directive.conversion == u'X' ? "0123456789ABCDEF" : "0123456789abcdef";
        // The longest case is octal: a 64-bit value takes 22 digits. Zeros from the precision or
        // the width are not stored here but appended separately, so they cannot overrun it.
        char digits[24];
        char* end = digits + sizeof digits;
        char* begin = end;
        for (unsigned long long v = value; v != 0; v /= base) *--begin = digitSet[v % base];
        // The loop above writes nothing for 0. One '0' is added unless the precision is an
        // explicit 0, which asks for no digits.
        if (value == 0 && directive.precision != 0) *--begin = '0';
        const int digitCount = static_cast<int>(end - begin);

        // Precision is the minimum number of digits: %.5d of 42 has 2 digits and gets 3 zeros,
        // giving 00042.
        int zeros = directive.precision > digitCount ? directive.precision - digitCount : 0;
        // '#' makes an octal number start with 0 unless it already does: 8 prints as 010, 0 as a
        // single 0. digitCount is tested first because with no digits `begin` points past the end
        // of the array.
        if (base == 8 && directive.alternate && zeros == 0 && (digitCount == 0 || *begin != '0'))
            zeros = 1;
        const char prefix[2] = {directive.conversion == u'X' ? 'X' : 'x', 0};
        // Zero gets no prefix: %#x of 0 prints 0.
        const bool hexPrefix = base == 16 && directive.alternate && value != 0;
        const int prefixCount = (sign != 0 ? 1 : 0) + (hexPrefix ? 2 : 0);
        const int bodyCount = prefixCount + zeros + digitCount;
        int padding = directive.width > bodyCount ? directive.width - bodyCount : 0;
        // The '0' flag turns the padding into zeros behind the sign or prefix, and gives way to
        // '-' or a precision. %08d of -42 has a body of 3, so the padding of 5 becomes zeros:
        // -0000042.
        if (directive.zero && !directive.left && directive.precision < 0) {
            zeros += padding;
            padding = 0;
        }

        if (!directive.left) out_.append(static_cast<std::size_t>(padding), u' ');
        if (sign != 0) out_.push_back(static_cast<char16_t>(sign));
        if (hexPrefix) {
            out_.push_back(u'0');
            out_.push_back(static_cast<char16_t>(prefix[0]));
        }
        out_.append(static_cast<std::size_t>(zeros), u'0');
        out_.append(begin, end);
        if (directive.left) out_.append(static_cast<std::size_t>(padding), u' ');
    }

    // A narrow directive with the flags, '*' for width and precision and
    // the given length and conversion, for snprintf.
    static void narrowSpec(const Directive& directive, const char* length, char* out) {
        *out++ = '%';
        if (directive.left) *out++ = '-';
        if (directive.plus) *out++ = '+';
        if (directive.space) *out++ = ' ';
        if (directive.alternate) *out++ = '#';
        if (directive.zero) *out++ = '0';
        *out++ = '*';
        *out++ = '.';
        *out++ = '*';
        while (*length != 0) *out++ = *length++;
        *out++ = static_cast<char>(directive.conversion);
        *out = 0;
    }

    // `value` is fetched from the arguments once by the caller and passed in, since it may have to
    // be printed twice.
    template <typename T>
    void printNarrow(const char* narrow, const Directive& directive, T value) {
        // Stays in force for both snprintf calls, so the second produces the length that the first
        // one measured.
        const ClassicLocaleScope classic;
        char buffer[128];
        // A precision of -1 handed to '*' counts as omitted, so %f keeps its default of six
        // decimals. The result is the full length needed, without the NUL, even when the buffer
        // was too small.
        int count = std::snprintf(buffer, sizeof buffer, narrow, directive.width,
                                  directive.precision, value);
        if (count < 0) return;
        if (static_cast<std::size_t>(count) < sizeof buffer) {
            // The iterator form of append widens each char to one UTF-16 unit.
            out_.append(buffer, buffer + count);
            return;
        }
        // Reached by long results: %f of 1e300 needs 308 characters, so 309 bytes are made, the
        // extra one for the NUL.
        std::string large(static_cast<std::size_t>(count) + 1, '\0');
        count = std::snprintf(large.data(), large.size(), narrow, directive.width,
                              directive.precision, value);
        if (count > 0) out_.append(large.data(), large.data() + count);
    }

    void floating(const Directive& directive) {
        // narrowSpec writes at most 12 chars: the percent sign, five flags, the three of "*.*",
        // one length letter, the conversion and the NUL.
        char narrow[16];
        if (directive.length == Length::LongDouble) {
            narrowSpec(directive, "L", narrow);
            printNarrow(narrow, directive, va_arg(*args_, long double));
        } else {
            // A float argument arrives promoted to double, so every length but L reads a double.
            narrowSpec(directive, "", narrow);
            printNarrow(narrow, directive, va_arg(*args_, double));
        }
    }

    void pointer(const Directive& directive) {
        char narrow[16];
        // The length modifier is dropped; the look of the address is the C library's.
        narrowSpec(directive, "", narrow);
        printNarrow(narrow, directive, va_arg(*args_, void*));
    }

    // %s %ls %ws: UTF-16; %hs %S: UTF-8, decoded as StringUtils does.
    // Width and precision count UTF-16 units.
    void string(const Directive& directive) {
        // An h makes the text narrow under either conversion; %lS and %wS are UTF-16 like %s.
        const bool narrow = directive.length == Length::Short ||
                            (directive.conversion == u'S' && directive.length != Length::Long &&
                             directive.length != Length::Wide);
        // Without a precision the limit is the largest size_t, in effect none.
        const std::size_t limit = directive.precision < 0
                                      ? static_cast<std::size_t>(-1)
                                      : static_cast<std::size_t>(directive.precision);
        const std::size_t start = out_.size();
        if (narrow) {
            const char* text = va_arg(*args_, const char*);
            // A surrogate pair that would cross the limit is left out whole, so %.1hs of a
            // character above U+FFFF appends nothing.
            trellis::appendDecoded(text != nullptr ? text : "(null)", out_, limit);
        } else {
            const char16_t* text = va_arg(*args_, const char16_t*);
            if (text == nullptr) text = NullText;
            // The limit is tested before the unit is read, so "%.4s" may be given an array of four
            // units without a NUL.
            std::size_t count = 0;
            while (count < limit && text[count] != 0) ++count;
            out_.append(text, count);
        }
        pad(directive, start);
    }

    // %c %lc %wc: one UTF-16 unit; %hc %C: one byte, U+FFFD when not ASCII.
    void character(const Directive& directive) {
        const bool narrow = directive.length == Length::Short ||
                            (directive.conversion == u'C' && directive.length != Length::Long &&
                             directive.length != Length::Wide);
        const std::size_t start = out_.size();
        const int value = va_arg(*args_, int);
        if (narrow) {
            const auto byte = static_cast<unsigned char>(value);
            // A single byte from 0x80 up is no complete UTF-8 character, so it cannot be shown by
            // itself.
            out_.push_back(byte < 0x80 ? static_cast<char16_t>(byte)
                                       : trellis::ReplacementCharacter);
        } else {
            // A value of 0 is appended as a real unit, so the result can hold an embedded NUL and
            // its size() is what counts.
            out_.push_back(static_cast<char16_t>(value));
        }
        pad(directive, start);
    }

    // Pads the text appended since `start` to the width, in front of it or
    // (for '-') behind it.
    void pad(const Directive& directive, std::size_t start) {
        // The width is a minimum: longer text is not cut. %5s of "ab" has written 2 units and gets
        // 3 spaces. The '0' flag is not consulted, so text and characters are padded with spaces.
        const std::size_t written = out_.size() - start;
        const auto width = static_cast<std::size_t>(directive.width);
        // Also keeps the unsigned subtraction below from wrapping.
        if (written >= width) return;
        if (directive.left) out_.append(width - written, u' ');
        else out_.insert(start, width - written, u' ');
    }

    std::u16string& out_;
    va_list* args_;
};

}  // namespace

// Replaces the contents of `out` and keeps its capacity. Neither `format` nor a text argument may
// point into `out`, which is cleared before they are read. A null format leaves it empty.
void formatWideInto(const char16_t* format, va_list args, std::u16string& out) {
    out.clear();
    if (format == nullptr) return;
    va_list copy;
    // Formatting reads from a copy, so the caller's list is not advanced. The local also has the
    // true va_list type: where that is an array type, as on x86-64, the parameter `args` is a
    // pointer and its address would not be a va_list*.
    va_copy(copy, args);
    Formatter(out, &copy).run(format);
    va_end(copy);
}

std::u16string formatWide(const char16_t* format, va_list args) {
    std::u16string out;
    // The 64 extra units are a guess at what the arguments add; longer output makes the string
    // grow.
    if (format != nullptr) out.reserve(std::char_traits<char16_t>::length(format) + 64);
    formatWideInto(format, args, out);
    return out;
}

// The arguments undergo the usual variadic promotions and must match the directives in type and
// order; nothing here can check them.
std::u16string formatWideArgs(const char16_t* format, ...) {
    va_list args;
    va_start(args, format);
    std::u16string out = formatWide(format, args);
    va_end(args);
    return out;
}

}  // namespace trellis
