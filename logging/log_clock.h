// Wall-clock time and the local date and time texts of rolled log names
// ("2026-1-5" and "08-05-09"), from localtime_r. Any thread.
#pragma once

#include <cstdint>
#include <string>

namespace brio {

// Whole seconds since the Unix epoch.
int64_t nowSeconds();

// The local date of `seconds` as year-month-day, month and day without
// leading zeros ("yyyy-M-d").
std::u16string localDateText(int64_t seconds);

// The local time of `seconds` as two-digit 24-hour hour, minute and second
// joined by "-" ("HH-mm-ss").
std::u16string localTimeText(int64_t seconds);

}  // namespace brio
