// Reading --since and --until, and placing a record's stamp on the clock.
// The forms are journalctl's (systemd.time(7)); the reader is written out
// here because no library of the system parses them.
#include "tools/trellis-log/time_bound.h"

#include <cstdio>
#include <ctime>
#include <string_view>

namespace trellis {
namespace {

constexpr int64_t kSecondsPerDay = 24 * 60 * 60;
constexpr int64_t kMicrosecondsPerSecond = 1000 * 1000;
// About 35,000 years: far beyond any stamp, and no product overflows.
constexpr int64_t kLongestSpanSeconds = int64_t{1} << 40;
// Lies outside 0 to 999, so a time written without milliseconds stays distinct from one written
// with ".000" until parseTimeBound picks the value.
constexpr int kNoMilliseconds = -1;

// Month counts from 1 and the year is the full one, unlike std::tm. The default month and day of 0
// fail inRange, so a value nobody filled in is not taken for a date.
struct LocalTime {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = kNoMilliseconds;
};

int64_t timeNumber(const LocalTime& local, int millisecond) {
    int64_t number = local.year;
    for (const int part : {local.month, local.day, local.hour, local.minute, local.second}) {
        number = number * 100 + part;
    }
    return number * 1000 + millisecond;
}

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// `month` must be 1 to 12, as it indexes the table without a check.
int daysInMonth(int year, int month) {
    constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// The month is tested before daysInMonth uses it as an index, so the order of these tests matters.
// Second 60 passes as a leap second, and so does kNoMilliseconds.
bool inRange(const LocalTime& local) {
    return local.year >= 0 && local.month >= 1 && local.month <= 12 && local.day >= 1 &&
           local.day <= daysInMonth(local.year, local.month) && local.hour >= 0 &&
           local.hour <= 23 && local.minute >= 0 && local.minute <= 59 && local.second >= 0 &&
           local.second <= 60 && local.millisecond >= kNoMilliseconds && local.millisecond <= 999;
}

// Leaves local.millisecond alone, since std::tm has no such field.
void fromCalendar(const std::tm& calendar, LocalTime& local) {
    local.year = calendar.tm_year + 1900;
    local.month = calendar.tm_mon + 1;
    local.day = calendar.tm_mday;
    local.hour = calendar.tm_hour;
    local.minute = calendar.tm_min;
    local.second = calendar.tm_sec;
}

// False when localtime_r cannot express the time, with `local` untouched.
bool calendarOf(int64_t seconds, LocalTime& local) {
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm calendar{};
    if (::localtime_r(&time, &calendar) == nullptr) return false;
    fromCalendar(calendar, local);
    return true;
}

// The local time `microseconds` after the epoch; with milliseconds only when
// `exact` asks for them, else the second stands for itself.
bool calendarAt(int64_t microseconds, bool exact, LocalTime& local) {
    int64_t seconds = microseconds / kMicrosecondsPerSecond;
    int64_t rest = microseconds % kMicrosecondsPerSecond;
    // Division truncates toward zero, so a time before the epoch needs its second rounded down: -1
    // microsecond gives 0 and -1, corrected here to second -1 and 999999.
    if (rest < 0) {
        --seconds;
        rest += kMicrosecondsPerSecond;
    }
    if (!calendarOf(seconds, local)) return false;
    if (exact) local.millisecond = static_cast<int>(rest / 1000);
    return true;
}

// A cursor over the text, each step false (and the cursor where it was)
// when the text does not go on that way.
class Scan {
public:
    explicit Scan(std::string_view whole) : text(whole) {}

    bool atEnd() const { return at == text.size(); }
    bool atDigit() const { return !atEnd() && isDigit(text[at]); }
    bool literal(char expected) {
        if (atEnd() || text[at] != expected) return false;
        ++at;
        return true;
    }
    bool literal(std::string_view expected) {
        // substr clips at the end of the text, so a text that is too short merely compares
        // unequal.
        if (text.substr(at, expected.size()) != expected) return false;
        at += expected.size();
        return true;
    }
    // Between `fewest` and `most` decimal digits.
    bool digits(std::size_t fewest, std::size_t most, int& value) {
        std::size_t count = 0;
        int read = 0;
        while (count < most && at + count < text.size() && isDigit(text[at + count])) {
            read = read * 10 + (text[at + count] - '0');
            ++count;
        }
        if (count < fewest || (at + count < text.size() && isDigit(text[at + count]))) {
            return false;
        }
        at += count;
        value = read;
        return true;
    }
    // Decimal digits as a fraction of a second, in milliseconds (up to six
    // digits, the rest of a millisecond dropped).
    bool fraction(int& milliseconds) {
        int value = 0;
        const std::size_t start = at;
        if (!digits(1, 6, value)) return false;
        // Scales by the count of digits read, not by the value, so leading zeros keep their
        // weight: "05" reads as 5 with length 2, becomes 50000 and gives 50 milliseconds.
        for (std::size_t length = at - start; length < 6; ++length) value *= 10;
        milliseconds = value / 1000;
        return true;
    }

private:
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    std::string_view text;
    // Never passes text.size(), which substr in literal relies on, as it throws for a start beyond
    // the end.
    std::size_t at = 0;
};

// The words match whole and in lower case only. No milliseconds are set, so "now" as an --until
// bound covers the whole current second.
bool namedDay(std::string_view text, int64_t nowSeconds, LocalTime& local) {
    if (text == "now") return calendarOf(nowSeconds, local);
    int64_t day = 0;
    if (text == "today") {
        day = nowSeconds;
    } else if (text == "yesterday") {
        day = nowSeconds - kSecondsPerDay;
    } else if (text == "tomorrow") {
        day = nowSeconds + kSecondsPerDay;
    } else {
        return false;
    }
    if (!calendarOf(day, local)) return false;
    // Cleared after the conversion to local time, so the result is midnight in the local zone, not
    // in UTC.
    local.hour = local.minute = local.second = 0;
    return true;
}

struct SpanUnit {
    std::string_view name;
    // Length of one unit; spanOf multiplies the written number by it.
    int64_t microseconds;
};

// systemd's units; a month and a year are their mean lengths, as there.
constexpr SpanUnit kSpanUnits[] = {
    {"usec", 1},
    {"us", 1},
    {"\xC2\xB5s", 1},
    {"msec", 1000},
    {"ms", 1000},
    {"seconds", kMicrosecondsPerSecond},
    {"second", kMicrosecondsPerSecond},
    {"sec", kMicrosecondsPerSecond},
    {"s", kMicrosecondsPerSecond},
    {"minutes", 60 * kMicrosecondsPerSecond},
    {"minute", 60 * kMicrosecondsPerSecond},
    {"min", 60 * kMicrosecondsPerSecond},
    {"m", 60 * kMicrosecondsPerSecond},
    {"hours", 3600 * kMicrosecondsPerSecond},
    {"hour", 3600 * kMicrosecondsPerSecond},
    {"hr", 3600 * kMicrosecondsPerSecond},
    {"h", 3600 * kMicrosecondsPerSecond},
    {"days", kSecondsPerDay* kMicrosecondsPerSecond},
    {"day", kSecondsPerDay* kMicrosecondsPerSecond},
    {"d", kSecondsPerDay* kMicrosecondsPerSecond},
    {"weeks", 7 * kSecondsPerDay* kMicrosecondsPerSecond},
    {"week", 7 * kSecondsPerDay* kMicrosecondsPerSecond},
    {"w", 7 * kSecondsPerDay* kMicrosecondsPerSecond},
    {"months", 2629800 * kMicrosecondsPerSecond},
    {"month", 2629800 * kMicrosecondsPerSecond},
    {"M", 2629800 * kMicrosecondsPerSecond},
    {"years", 31557600 * kMicrosecondsPerSecond},
    {"year", 31557600 * kMicrosecondsPerSecond},
    {"y", 31557600 * kMicrosecondsPerSecond},
};

// Bytes from 0x80 up count as letters so that the two-byte micro sign reaches the unit table in
// one piece. Case is kept, as "m" is a minute and "M" a month.
bool isSpanLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           static_cast<unsigned char>(c) >= 0x80;
}

// "5min", "5 min", "1h 30min", "1.5h", "90" (seconds, alone only) in
// microseconds.
bool spanOf(std::string_view text, int64_t& microseconds) {
    constexpr int64_t kLongest = kLongestSpanSeconds * kMicrosecondsPerSecond;
    int64_t total = 0;
    std::size_t at = 0;
    int parts = 0;
    bool bare = false;
    while (true) {
        while (at < text.size() && text[at] == ' ') ++at;
        if (at == text.size()) break;
        int64_t whole = 0;
        std::size_t start = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            const int digit = text[at] - '0';
            // Tested before multiplying, so that whole * 10 + digit never exceeds kLongest,
            // however many digits are written.
            if (whole > (kLongest - digit) / 10) return false;
            whole = whole * 10 + digit;
            ++at;
        }
        // Each part needs a digit before any point or unit, so "min" and ".5h" are refused.
        if (at == start) return false;
        // The fraction is kept as a ratio: "1.5h" has whole 1 and 5 over 10, whose share of
        // 3,600,000,000 microseconds is 1,800,000,000, for a total of 5,400,000,000.
        int64_t fractionNumerator = 0;
        int64_t fractionDenominator = 1;
        if (at < text.size() && text[at] == '.') {
            ++at;
            start = at;
            while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
                // Digits after the sixth are read past but not counted, which keeps the
                // denominator at a million or less.
                if (fractionDenominator < kMicrosecondsPerSecond) {
                    fractionNumerator = fractionNumerator * 10 + (text[at] - '0');
                    fractionDenominator *= 10;
                }
                ++at;
            }
            if (at == start) return false;
        }
        while (at < text.size() && text[at] == ' ') ++at;
        start = at;
        while (at < text.size() && isSpanLetter(text[at])) ++at;
        const std::string_view name = text.substr(start, at - start);
        int64_t scale = kMicrosecondsPerSecond;
        if (name.empty()) {
            bare = true;
        } else {
            const SpanUnit* unit = nullptr;
            for (const SpanUnit& known : kSpanUnits) {
                // Runs on after a match, which is harmless because no name occurs twice in the
                // table.
                if (known.name == name) unit = &known;
            }
            if (unit == nullptr) return false;
            scale = unit->microseconds;
        }
        // Dividing the limit instead of multiplying the number keeps whole * scale below within
        // kLongest.
        if (whole > kLongest / scale) return false;
        // The fraction's share of the unit, without a product that could
        // pass the range (a numerator under a million times a year).
        const int64_t share = scale / fractionDenominator * fractionNumerator +
                              scale % fractionDenominator * fractionNumerator / fractionDenominator;
        // Cannot overflow: the old total and the product are each at most kLongest, about 1.1e18,
        // and the share is less than one unit.
        total += whole * scale + share;
        if (total > kLongest) return false;
        ++parts;
    }
    // Refuses blank text, and a number without a unit next to other parts: "90" is fine, "5 30min"
    // is not.
    if (parts == 0 || (bare && parts > 1)) return false;
    microseconds = total;
    return true;
}

// "-5min", "+5min", "5 min ago", "5 min left"; "@SECONDS".
bool relativeForm(std::string_view text, int64_t nowSeconds, LocalTime& local) {
    int64_t sign = 0;
    std::string_view span;
    constexpr std::string_view kAgo = " ago";
    constexpr std::string_view kLeft = " left";
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        sign = text[0] == '-' ? -1 : 1;
        span = text.substr(1);
    } else if (text.size() > kAgo.size() && text.substr(text.size() - kAgo.size()) == kAgo) {
        sign = -1;
        span = text.substr(0, text.size() - kAgo.size());
    } else if (text.size() > kLeft.size() && text.substr(text.size() - kLeft.size()) == kLeft) {
        sign = 1;
        span = text.substr(0, text.size() - kLeft.size());
    } else if (!text.empty() && text[0] == '@') {
        int64_t since = 0;
        // spanOf would also take units and spaces; the character test keeps them out, so "@5min"
        // is refused while "@1767600309.25" is read as seconds with a fraction.
        if (!spanOf(text.substr(1), since) || text.find_first_not_of("@0123456789.") != text.npos) {
            return false;
        }
        return calendarAt(since, since % kMicrosecondsPerSecond != 0, local);
    } else {
        return false;
    }
    // spanOf skips leading spaces by itself, so this is what refuses "- 5min".
    if (span.empty() || span[0] == ' ' || span[0] == '-' || span[0] == '+') return false;
    int64_t microseconds = 0;
    if (!spanOf(span, microseconds)) return false;
    // Milliseconds are set only when the span has a part of a second. "1.5s ago" names an exact
    // millisecond, while "5min ago" names a second, which parseTimeBound may widen.
    return calendarAt(nowSeconds * kMicrosecondsPerSecond + sign * microseconds,
                      microseconds % kMicrosecondsPerSecond != 0, local);
}

// "[YYYY-MM-DD[( |T)HH:MM[:SS[.fff]]]]" or "HH:MM[:SS[.fff]]" (today), then
// optionally " UTC".
bool calendarForm(std::string_view text, int64_t nowSeconds, LocalTime& local) {
    LocalTime read;
    Scan clock(text);
    // A second cursor tries the date, so that when there is none `clock` still stands at the
    // start, ready to read a time alone.
    Scan date = clock;
    const bool haveDate = date.digits(4, 4, read.year) && date.literal('-') &&
                          date.digits(1, 2, read.month) && date.literal('-') &&
                          date.digits(1, 2, read.day);
    bool haveTime = true;
    if (haveDate) {
        clock = date;
        Scan separated = date;
        // The digit is required because a space may also begin " UTC": in "2026-01-05 UTC" the
        // space is left for the zone and the time stays midnight.
        haveTime = (separated.literal(' ') || separated.literal('T')) && separated.atDigit();
        if (haveTime) clock = separated;
    }
    if (haveTime) {
        if (!clock.digits(1, 2, read.hour) || !clock.literal(':') ||
            !clock.digits(2, 2, read.minute)) {
            return false;
        }
        if (clock.literal(':')) {
            if (!clock.digits(2, 2, read.second)) return false;
            if (clock.literal('.') && !clock.fraction(read.millisecond)) return false;
        }
    }
    const bool utc = clock.literal(" UTC");
    if (!clock.atEnd()) return false;
    // Today's date is taken in the zone the time is written in. At 00:30 in a +01:00 zone, "23:15
    // UTC" gets the UTC date, which is still the day before. This also overwrites any fields a
    // failed date attempt filled in.
    if (!haveDate) {
        const std::time_t now = static_cast<std::time_t>(nowSeconds);
        std::tm today{};
        if ((utc ? ::gmtime_r(&now, &today) : ::localtime_r(&now, &today)) == nullptr) {
            return false;
        }
        read.year = today.tm_year + 1900;
        read.month = today.tm_mon + 1;
        read.day = today.tm_mday;
    }
    // Must come before timegm, which would carry 31 February over into March instead of refusing
    // it.
    if (!inRange(read)) return false;
    if (!utc) {
        local = read;
        return true;
    }
    std::tm calendar{};
    calendar.tm_year = read.year - 1900;
    calendar.tm_mon = read.month - 1;
    calendar.tm_mday = read.day;
    calendar.tm_hour = read.hour;
    calendar.tm_min = read.minute;
    calendar.tm_sec = read.second;
    const int millisecond = read.millisecond;
    // Goes through the epoch to reach local time: 08:05 UTC becomes 09:05 in a +01:00 zone, with
    // the date moved along where midnight is crossed.
    if (!calendarOf(static_cast<int64_t>(::timegm(&calendar)), read)) return false;
    read.millisecond = millisecond;
    local = read;
    return true;
}

// "01/05/26 08:05:09" or "01/05/26 08:05:09:250", as record lines show it.
bool lineForm(std::string_view text, LocalTime& local) {
    LocalTime read;
    int shortYear = 0;
    Scan scan(text);
    if (!scan.digits(2, 2, read.month) || !scan.literal('/') || !scan.digits(2, 2, read.day) ||
        !scan.literal('/') || !scan.digits(2, 2, shortYear) || !scan.literal(' ') ||
        !scan.digits(2, 2, read.hour) || !scan.literal(':') || !scan.digits(2, 2, read.minute) ||
        !scan.literal(':') || !scan.digits(2, 2, read.second)) {
        return false;
    }
    if (scan.literal(':') && !scan.digits(3, 3, read.millisecond)) return false;
    if (!scan.atEnd()) return false;
    read.year = 2000 + shortYear;
    local = read;
    return true;
}

// Copies without checking; place tests the result with inRange, stampTime does not.
LocalTime localOf(const brio::RecordStamp& stamp) {
    LocalTime local;
    local.year = 2000 + stamp.year;
    local.month = stamp.month;
    local.day = stamp.day;
    local.hour = stamp.hour;
    local.minute = stamp.minute;
    local.second = stamp.second;
    local.millisecond = stamp.millisecond;
    return local;
}

}  // namespace

int64_t stampTime(const brio::RecordStamp& stamp) {
    const LocalTime local = localOf(stamp);
    return timeNumber(local, stamp.millisecond);
}

// Tries the forms in turn and takes the first that reads the whole text. A form that fails leaves
// `local` untouched, so nothing carries over into the next.
bool parseTimeBound(const std::string& text, BoundKind kind, int64_t nowSeconds, int64_t& time) {
    LocalTime local;
    const bool read = namedDay(text, nowSeconds, local) || relativeForm(text, nowSeconds, local) ||
                      calendarForm(text, nowSeconds, local) || lineForm(text, local);
    // Needed even after a successful read: lineForm checks no ranges, and a long span back from
    // now can end before year 0.
    if (!read || !inRange(local)) return false;
    int millisecond = local.millisecond;
    // For "2026-01-05 08:05:09" this gives 20260105080509000 as --since and 20260105080509999 as
    // --until, so a record at 08:05:09.730 lies within both.
    if (millisecond == kNoMilliseconds) millisecond = kind == BoundKind::Until ? 999 : 0;
    time = timeNumber(local, millisecond);
    return true;
}

bool StampClock::place(const brio::RecordStamp& stamp, std::string& iso, int64_t& microseconds) {
    const LocalTime local = localOf(stamp);
    if (!inRange(local)) return false;
    // The key leaves the milliseconds out, so that all stamps of one second share the zone
    // conversion.
    const int64_t second = timeNumber(local, 0);
    if (!valid || second != keptTime) {
        std::tm calendar{};
        calendar.tm_year = local.year - 1900;
        calendar.tm_mon = local.month - 1;
        calendar.tm_mday = local.day;
        calendar.tm_hour = local.hour;
        calendar.tm_min = local.minute;
        calendar.tm_sec = local.second;
        calendar.tm_isdst = -1;  // the zone's rule for that day decides
        const std::time_t seconds = ::mktime(&calendar);
        // The text from the clock's own reading, so that a stamp in a gap of
        // the zone (the hour skipped in spring) names the time it stands for.
        std::tm placed{};
        // -1 is mktime's failure value. It is also the second before the epoch, which a year from
        // 2000 on does not reach.
        if (seconds == static_cast<std::time_t>(-1) ||
            ::localtime_r(&seconds, &placed) == nullptr) {
            return false;
        }
        // The sign is printed apart, so the digits need the absolute value: -12600 seconds gives
        // '-', 3 and 30, hence "-03:30".
        const long offset = placed.tm_gmtoff < 0 ? -placed.tm_gmtoff : placed.tm_gmtoff;
        if (std::strftime(keptDate, sizeof keptDate, "%Y-%m-%dT%H:%M:%S", &placed) == 0) {
            return false;
        }
        std::snprintf(keptZone, sizeof keptZone, "%c%02ld:%02ld", placed.tm_gmtoff < 0 ? '-' : '+',
                      offset / 3600 % 100, offset / 60 % 60);
        valid = true;
        // Keyed by the time as the stamp has it, not as placed: in a spring gap the two differ,
        // and the next stamp of that second must still match.
        keptTime = second;
        keptSeconds = static_cast<int64_t>(seconds);
    }
    char milliseconds[8];
    std::snprintf(milliseconds, sizeof milliseconds, ".%03d", stamp.millisecond % 1000);
    // Only the milliseconds are new for each stamp; they go between the kept date and the kept
    // offset.
    iso.assign(keptDate).append(milliseconds).append(keptZone);
    microseconds = keptSeconds * kMicrosecondsPerSecond + int64_t{stamp.millisecond} * 1000;
    return true;
}

}  // namespace trellis
