// The text of one log record line: time stamp, bracketed level name, six
// fields, thread number and message, each followed by the separator; with the
// access-token test and secret masking applied to the message. Used by the
// file target once per record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "logging/log_env.h"

namespace brio {

struct RecordLineInput {
    uint64_t recordTimeMs = 0;  // milliseconds since the Unix epoch; 0 = now
    int32_t level = 0;
    const char16_t* fields[6] = {};  // context1..context4, detail1, detail2; null prints empty
    const std::u16string* message = nullptr;  // formatted and truncated already
    uint64_t threadId = 0;  // the calling thread's OS thread id (gettid)
};

// Appends the line (no terminator) to `line` and returns the record's whole
// seconds since the epoch, which the target keeps as its lastRecordTime. The
// env gives the time of a record time of 0 and the local time of the stamp.
int64_t formatRecordLine(LogEnv& env, const RecordLineInput& input,
                         const std::u16string& separator,
                         const std::vector<std::u16string>& secretKeys, std::u16string& line);
// The same with the system's env.
int64_t formatRecordLine(const RecordLineInput& input, const std::u16string& separator,
                         const std::vector<std::u16string>& secretKeys, std::u16string& line);

// True when the message looks like it carries a signed web token.
bool looksLikeAccessToken(const std::u16string& message);

// The calling thread's OS thread identifier.
uint64_t currentThreadId();

}  // namespace brio
