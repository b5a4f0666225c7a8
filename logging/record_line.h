// The text of one log record line: time stamp, bracketed level name, six
// fields, thread number and message, each followed by the separator; with the
// access-token test and secret masking applied to the message, and the
// control characters of the fields and the message escaped in the
// controls-only mode of util/control_escape.h, so that no text from another
// process can start a line of its own or drive a terminal, while a backslash
// or a TAB stands as it came. Used by the file target once per record; taken
// apart again by the log reader.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "logging/log_env.h"
#include "util/text_buffer.h"

namespace brio {

// The separator after every field of a line, as the file target writes it.
inline constexpr char16_t kRecordSeparator[] = u" | ";

struct RecordLineInput {
    uint64_t recordTimeMs = 0;  // milliseconds since the Unix epoch; 0 = now
    int32_t level = 0;
    const char16_t* fields[6] = {};  // context1..context4, detail1, detail2; null prints empty
    const std::u16string* message = nullptr;  // formatted and truncated already
    uint64_t threadId = 0;                    // the calling thread's OS thread id (gettid)
};

// Units that the line writer leaves free after the line, for the file
// writer's CR LF.
inline constexpr std::size_t kRecordLineSpare = 2;

// Writes the line (no terminator) into `line`, which keeps its memory from
// one record to the next, with room for kRecordLineSpare more units after
// it; returns the record's whole seconds since the epoch, which the target
// keeps as its lastRecordTime. The env gives the time of a record time of 0
// and the local time of the stamp.
int64_t writeRecordLine(LogEnv& env, const RecordLineInput& input, std::u16string_view separator,
                        const std::vector<std::u16string>& secretKeys, trellis::UnitBuffer& line);

// The same appended to `line`, with the system's env.
int64_t formatRecordLine(const RecordLineInput& input, const std::u16string& separator,
                         const std::vector<std::u16string>& secretKeys, std::u16string& line);

// A record line's local time stamp "MM/DD/YY HH:MM:SS:mmm" as its numbers.
struct RecordStamp {
    int year = 0;  // the two digits written (20 for 2020)
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};

// A record line taken apart; the views point into the parsed line.
struct RecordLineParts {
    std::u16string_view timeStamp;  // as written
    RecordStamp stamp;
    std::u16string_view levelName;  // without its brackets
    bool levelNamed = false;        // false for "ALL", a level without a name
    int32_t level = 0;              // the named level; 0 for "ALL"
    std::u16string_view fields[6];  // context1..context4, detail1, detail2
    std::u16string_view threadId;   // decimal digits
    std::u16string_view message;    // the rest of the line, separators and all
};

// Takes apart a line as formatRecordLine writes it (without CR LF), with the
// same separator: the stamp, the bracketed level name, then six fields and
// the thread number each ended by the first separator after it, then the
// message. The fields and the message are as written, escaped (which cannot
// be undone exactly: "\n" may be an escape or the two characters). False,
// `parts` untouched, when the line has another shape.
bool parseRecordLine(std::u16string_view line, std::u16string_view separator,
                     RecordLineParts& parts);

// True when the message looks like it carries a signed web token.
bool looksLikeAccessToken(const std::u16string& message);

// The calling thread's OS thread identifier.
uint64_t currentThreadId();

}  // namespace brio
