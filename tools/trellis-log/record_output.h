// The forms trellis-log prints a line in. Text: the line as the log holds it,
// in UTF-8; its escapes stay as written, and a raw control character that an
// older writer left in it (any C0 control but TAB, DEL, a C1 control, U+2028,
// U+2029) is shown as its escape, so no line can drive the terminal. Cat: the
// same of the record's message alone. JSON: one object per line, as
// journalctl -o json writes one per entry, every value a string: "time" (the
// stamp as written), "time_iso" (ISO 8601, local time with its offset) and
// "time_usec" (microseconds since the epoch), "level", "context1" to
// "context4", "detail1", "detail2", "thread" and "message", each as the file
// holds it, JSON-escaped only as JSON needs; a line that is no record line
// becomes {"message": the line}. A line cut for its length (record_splitter.h)
// ends in a mark in text and cat, and has "cut_bytes" in JSON. Each line ends
// in "\n". Stateless but for the stamp clock; one thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "logging/record_line.h"
#include "tools/trellis-log/time_bound.h"

namespace trellis {

// The units a terminal would act on; written as their escape in text.
bool drivesTerminal(char16_t unit);

// `record` is the line taken apart, or null when it is no record line;
// `cutUnits` the units cut off after `line`.
void appendTextLine(std::u16string_view line, uint64_t cutUnits, std::string& out);
void appendCatLine(std::u16string_view line, const brio::RecordLineParts* record, uint64_t cutUnits,
                   std::string& out);
void appendJsonLine(std::u16string_view line, const brio::RecordLineParts* record,
                    uint64_t cutUnits, bool pretty, StampClock& clock, std::string& out);

}  // namespace trellis
