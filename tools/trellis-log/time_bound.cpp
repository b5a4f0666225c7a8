// Reading --since and --until.
#include "tools/trellis-log/time_bound.h"

#include <cstdio>
#include <ctime>

namespace trellis::logreader {
namespace {

constexpr int64_t kSecondsPerDay = 24 * 60 * 60;
constexpr int kNoMilliseconds = -1;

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

bool inRange(const LocalTime& local) {
    return local.year >= 0 && local.month >= 1 && local.month <= 12 && local.day >= 1 &&
           local.day <= 31 && local.hour >= 0 && local.hour <= 23 && local.minute >= 0 &&
           local.minute <= 59 && local.second >= 0 && local.second <= 60 &&
           local.millisecond >= kNoMilliseconds && local.millisecond <= 999;
}

bool calendarOf(int64_t seconds, LocalTime& local) {
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm calendar{};
    if (::localtime_r(&time, &calendar) == nullptr) return false;
    local.year = calendar.tm_year + 1900;
    local.month = calendar.tm_mon + 1;
    local.day = calendar.tm_mday;
    local.hour = calendar.tm_hour;
    local.minute = calendar.tm_min;
    local.second = calendar.tm_sec;
    return true;
}

// The whole text matched `format` (which ends in %n) with `expected` fields.
template <typename... Fields>
bool scanned(const std::string& text, const char* format, int expected, Fields*... fields) {
    int consumed = -1;
    const int matched = std::sscanf(text.c_str(), format, fields..., &consumed);
    return matched == expected && consumed == static_cast<int>(text.size());
}

// "-30s", "-10m", "-2h", "-1d".
bool relativeToNow(const std::string& text, int64_t nowSeconds, LocalTime& local) {
    long long count = 0;
    char unit = 0;
    if (!scanned(text, "-%lld%c%n", 2, &count, &unit) || count < 0) return false;
    int64_t scale = 0;
    switch (unit) {
        case 's': scale = 1; break;
        case 'm': scale = 60; break;
        case 'h': scale = 60 * 60; break;
        case 'd': scale = kSecondsPerDay; break;
        default: return false;
    }
    if (count > (int64_t{1} << 40) / scale) return false;
    return calendarOf(nowSeconds - count * scale, local);
}

bool namedDay(const std::string& text, int64_t nowSeconds, LocalTime& local) {
    if (text == "now") return calendarOf(nowSeconds, local);
    int64_t day = 0;
    if (text == "today") {
        day = nowSeconds;
    } else if (text == "yesterday") {
        day = nowSeconds - kSecondsPerDay;
    } else {
        return false;
    }
    if (!calendarOf(day, local)) return false;
    local.hour = local.minute = local.second = 0;
    return true;
}

bool isoForm(const std::string& text, LocalTime& local) {
    LocalTime read;
    char separator = 0;
    const bool dateOnly = scanned(text, "%4d-%2d-%2d%n", 3, &read.year, &read.month, &read.day);
    const bool withMinutes =
        !dateOnly && scanned(text, "%4d-%2d-%2d%c%2d:%2d%n", 6, &read.year, &read.month, &read.day,
                             &separator, &read.hour, &read.minute);
    const bool withSeconds = !dateOnly && !withMinutes &&
                             scanned(text, "%4d-%2d-%2d%c%2d:%2d:%2d%n", 7, &read.year, &read.month,
                                     &read.day, &separator, &read.hour, &read.minute, &read.second);
    const bool withMilliseconds =
        !dateOnly && !withMinutes && !withSeconds &&
        scanned(text, "%4d-%2d-%2d%c%2d:%2d:%2d.%3d%n", 8, &read.year, &read.month, &read.day,
                &separator, &read.hour, &read.minute, &read.second, &read.millisecond);
    if (!dateOnly && !withMinutes && !withSeconds && !withMilliseconds) return false;
    if (!dateOnly && separator != ' ' && separator != 'T') return false;
    local = read;
    return true;
}

// "08:05" or "08:05:09", today.
bool clockForm(const std::string& text, int64_t nowSeconds, LocalTime& local) {
    LocalTime read;
    if (!scanned(text, "%2d:%2d%n", 2, &read.hour, &read.minute) &&
        !scanned(text, "%2d:%2d:%2d%n", 3, &read.hour, &read.minute, &read.second)) {
        return false;
    }
    LocalTime today;
    if (!calendarOf(nowSeconds, today)) return false;
    read.year = today.year;
    read.month = today.month;
    read.day = today.day;
    local = read;
    return true;
}

// "01/05/26 08:05:09" or "01/05/26 08:05:09:250", as record lines show it.
bool lineForm(const std::string& text, LocalTime& local) {
    LocalTime read;
    int shortYear = -1;
    if (!scanned(text, "%2d/%2d/%2d %2d:%2d:%2d%n", 6, &read.month, &read.day, &shortYear,
                 &read.hour, &read.minute, &read.second) &&
        !scanned(text, "%2d/%2d/%2d %2d:%2d:%2d:%3d%n", 7, &read.month, &read.day, &shortYear,
                 &read.hour, &read.minute, &read.second, &read.millisecond)) {
        return false;
    }
    if (shortYear < 0 || shortYear > 99) return false;
    read.year = 2000 + shortYear;
    local = read;
    return true;
}

}  // namespace

int64_t stampTime(const brio::RecordStamp& stamp) {
    LocalTime local;
    local.year = 2000 + stamp.year;
    local.month = stamp.month;
    local.day = stamp.day;
    local.hour = stamp.hour;
    local.minute = stamp.minute;
    local.second = stamp.second;
    return timeNumber(local, stamp.millisecond);
}

bool parseTimeBound(const std::string& text, BoundKind kind, int64_t nowSeconds, int64_t& time) {
    LocalTime local;
    const bool read = namedDay(text, nowSeconds, local) || relativeToNow(text, nowSeconds, local) ||
                      isoForm(text, local) || clockForm(text, nowSeconds, local) ||
                      lineForm(text, local);
    if (!read || !inRange(local)) return false;
    int millisecond = local.millisecond;
    if (millisecond == kNoMilliseconds) millisecond = kind == BoundKind::Until ? 999 : 0;
    time = timeNumber(local, millisecond);
    return true;
}

}  // namespace trellis::logreader
