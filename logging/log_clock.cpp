// Local date and time texts for rolled log names. A time that cannot be
// converted gives the texts of an all-zero calendar, so a name keeps its shape.
#include "logging/log_clock.h"

#include <cstdio>
#include <ctime>

#include "util/string_utils.h"

namespace brio {
namespace {

std::tm localCalendar(LogEnv& env, int64_t seconds) {
    std::tm calendar{};
    env.localTime(seconds, calendar);
    return calendar;
}

std::u16string ascii(const char* text) {
    std::u16string converted;
    trellis::StringUtils::UTF8ToNative(text, converted);
    return converted;
}

// A run of `minDigits` to `maxDigits` decimal digits at `at`, ended by
// `end` (0: the end of the text); `at` moves past the end mark.
bool readNumber(std::u16string_view text, std::size_t& at, std::size_t minDigits,
                std::size_t maxDigits, char16_t end, int64_t& value) {
    std::size_t digits = 0;
    int64_t number = 0;
    while (at < text.size() && text[at] >= u'0' && text[at] <= u'9' && digits < maxDigits) {
        number = number * 10 + (text[at] - u'0');
        ++at;
        ++digits;
    }
    if (digits < minDigits) return false;
    if (end == 0) {
        if (at != text.size()) return false;
    } else {
        if (at >= text.size() || text[at] != end) return false;
        ++at;
    }
    value = number;
    return true;
}

}  // namespace

bool parseDateTimeText(std::u16string_view text, int64_t& sortKey) {
    // year-month-day hour-minute-second: the picture of each, and its share
    // of the key.
    const struct {
        std::size_t minDigits;
        std::size_t maxDigits;
        char16_t end;
        int64_t limit;
    } kParts[] = {{1, 9, u'-', 0},   {1, 2, u'-', 100}, {1, 2, u' ', 100},
                  {2, 2, u'-', 100}, {2, 2, u'-', 100}, {2, 2, 0, 100}};
    std::size_t at = 0;
    int64_t key = 0;
    for (const auto& part : kParts) {
        int64_t value = 0;
        if (!readNumber(text, at, part.minDigits, part.maxDigits, part.end, value)) return false;
        key = part.limit == 0 ? value : key * part.limit + value;
    }
    sortKey = key;
    return true;
}

std::u16string localDateText(LogEnv& env, int64_t seconds) {
    const std::tm calendar = localCalendar(env, seconds);
    char text[32];
    std::snprintf(text, sizeof text, "%d-%d-%d", calendar.tm_year + 1900, calendar.tm_mon + 1,
                  calendar.tm_mday);
    return ascii(text);
}

std::u16string localTimeText(LogEnv& env, int64_t seconds) {
    const std::tm calendar = localCalendar(env, seconds);
    char text[32];
    std::snprintf(text, sizeof text, "%02d-%02d-%02d", calendar.tm_hour, calendar.tm_min,
                  calendar.tm_sec);
    return ascii(text);
}

}  // namespace brio
