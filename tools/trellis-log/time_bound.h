// The times of --since and --until, and the time of a record line, as one
// comparable number of local time: YYYYMMDDhhmmssmmm. Record lines carry a
// two-digit year, read as 2000 to 2099. Stateless; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "logging/record_line.h"

namespace trellis::logreader {

// The local time of a record's stamp.
int64_t stampTime(const brio::RecordStamp& stamp);

enum class BoundKind { Since, Until };

// Reads a time as a user writes it, in local time:
//   "2026-01-05 08:05:09", "2026-01-05T08:05", "2026-01-05" (midnight),
//   "08:05" or "08:05:09" (today), "01/05/26 08:05:09[:250]" (as lines show
//   it), "now", "today", "yesterday", and "-30s", "-10m", "-2h", "-1d" (that
//   long before now).
// Seconds and milliseconds left out are 0; for --until, a time written
// without milliseconds takes in its whole second. `nowSeconds` is the clock
// that relative times count from. False, `time` untouched, for anything else.
bool parseTimeBound(const std::string& text, BoundKind kind, int64_t nowSeconds, int64_t& time);

}  // namespace trellis::logreader
