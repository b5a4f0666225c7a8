// How the kestrel tool writes texts and times into its lines: a text from the
// bus as it stands when it is plain, else quoted with the peers' escape
// (util/quoted_text.h), so that no byte from another process drives the
// terminal; time stamps in ISO 8601 local time with microseconds and offset
// (as busctl and mosquitto_sub -F %I write them) or relative to a start.
// Stateless, any thread.
#pragma once

#include <cstdint>
#include <string>

#include "kestrel/tool/tool_options.h"

namespace kestrel {

// True when `text` is well-formed UTF-8 without a control character (C0,
// DEL, C1) or a line or paragraph separator (U+2028, U+2029).
bool isPrintable(const std::string& text);

// `text` as it stands when it is non-empty and printable without a blank, a
// double quote or a backslash (a word of a table); otherwise
// trellis::quoted(text).
std::string shownText(const std::string& text);

// `text` as it stands when it is printable; otherwise trellis::quoted(text).
std::string shownLine(const std::string& text);

// Columns that `text` takes: its code points (every shown text is escaped,
// so none is a control).
std::size_t displayWidth(const std::string& text);

// A point in time on both clocks.
struct Moment {
    int64_t realtimeUsec = 0;   // since the epoch
    int64_t monotonicUsec = 0;  // for relative times
};

Moment momentNow();

// "2027-01-03T09:37:19.730123+01:00" in the local time zone (TZ).
std::string isoTime(int64_t realtimeUsec);

// "+12.000345": seconds since `start`, with microseconds.
std::string relativeTime(const Moment& at, const Moment& start);

// The stamp a line starts with ("" for TimeFormat::None).
std::string timeStamp(TimeFormat format, const Moment& at, const Moment& start);

}  // namespace kestrel
