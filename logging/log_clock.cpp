// Local date and time texts for rolled log names.
#include "logging/log_clock.h"

#include <cstdio>
#include <ctime>

namespace brio {
namespace {

std::tm localCalendar(int64_t seconds) {
    const std::time_t when = static_cast<std::time_t>(seconds);
    std::tm calendar{};
    if (localtime_r(&when, &calendar) == nullptr) calendar = std::tm{};
    return calendar;
}

std::u16string widened(const char* text) {
    return std::u16string(text, text + std::char_traits<char>::length(text));
}

}  // namespace

int64_t nowSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

std::u16string localDateText(int64_t seconds) {
    const std::tm calendar = localCalendar(seconds);
    char text[32];
    std::snprintf(text, sizeof text, "%d-%d-%d", calendar.tm_year + 1900, calendar.tm_mon + 1,
                  calendar.tm_mday);
    return widened(text);
}

std::u16string localTimeText(int64_t seconds) {
    const std::tm calendar = localCalendar(seconds);
    char text[32];
    std::snprintf(text, sizeof text, "%02d-%02d-%02d", calendar.tm_hour, calendar.tm_min,
                  calendar.tm_sec);
    return widened(text);
}

}  // namespace brio
