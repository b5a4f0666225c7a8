// The times of --since and --until, and the time of a record line, as one
// comparable number of local time: YYYYMMDDhhmmssmmm. Record lines carry a
// two-digit year, read as 2000 to 2099. Also a stamp's place on the clock
// (ISO 8601 text and microseconds since the epoch) for the JSON output.
// Stateless but for StampClock's cache; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "logging/record_line.h"

namespace trellis {

// The local time of a record's stamp.
int64_t stampTime(const brio::RecordStamp& stamp);

enum class BoundKind { Since, Until };

// Reads a time as a user writes it, in local time, as journalctl reads them:
//   "2026-01-05 08:05:09", "2026-01-05T08:05", "2026-01-05" (midnight),
//   seconds with up to six decimals ("08:05:09.250"), "08:05" or "08:05:09"
//   (today), any of those followed by " UTC" (a time in UTC),
//   "01/05/26 08:05:09[:250]" (as lines show it), "@1767600309" (seconds
//   since the epoch), "now", "today", "yesterday", "tomorrow", and a span
//   before or after now: "-30s", "-5min", "5 min ago", "1h 30min ago",
//   "+2h", "2h left" (units us, ms, s, min or m, h, d, w, M, y and their
//   long names; a bare number is seconds).
// Seconds and milliseconds left out are 0; for --until, a time written
// without milliseconds takes in its whole second. `nowSeconds` is the clock
// that relative times count from. False, `time` untouched, for anything else.
bool parseTimeBound(const std::string& text, BoundKind kind, int64_t nowSeconds, int64_t& time);

// A stamp read as a local time of this process's time zone: its ISO 8601
// text with milliseconds and the zone's offset ("2027-01-03T09:37:19.730+01:00")
// and its microseconds since the epoch. The last second's answer is kept, as
// a log's stamps mostly come in order. One owner, one thread.
class StampClock {
public:
    // False, the outputs untouched, for a stamp that names no calendar time
    // (month 0, 31 February and the like).
    bool place(const brio::RecordStamp& stamp, std::string& iso, int64_t& microseconds);

private:
    bool valid = false;
    int64_t keptTime = -1;  // stampTime of the kept second, milliseconds 0
    int64_t keptSeconds = 0;
    char keptDate[32] = {};  // "2027-01-03T09:37:19"
    char keptZone[16] = {};  // "+01:00"
};

}  // namespace trellis
