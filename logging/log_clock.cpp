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

}  // namespace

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
