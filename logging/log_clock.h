// The local date and time texts of rolled log names ("2026-1-5" and
// "08-05-09"), from the clock and local time of a LogEnv, and the same texts
// read back. Any thread that may use the env.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "logging/log_env.h"

namespace brio {

// The local date of `seconds` as year-month-day, month and day without
// leading zeros ("yyyy-M-d").
std::u16string localDateText(LogEnv& env, int64_t seconds);

// The local time of `seconds` as two-digit 24-hour hour, minute and second
// joined by "-" ("HH-mm-ss").
std::u16string localTimeText(LogEnv& env, int64_t seconds);

// Reads "<date> <time>" as localDateText and localTimeText write them, joined
// by one space, into a number that orders such texts by time (its digits are
// year, month, day, hour, minute, second). False, `sortKey` untouched, for
// any other text.
bool parseDateTimeText(std::u16string_view text, int64_t& sortKey);

}  // namespace brio
