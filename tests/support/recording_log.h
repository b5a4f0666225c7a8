// A recording HostLogFn for tests: every call is kept as a LogRecord with its
// text formatted by formatWide, so a test can install RecordingLog::function
// as the host's log callback or the utility log function and look at what was
// logged. One process-wide record list; any thread may log, read or clear.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "trellis/trellis_host.h"

namespace trellis::test {

struct LogRecord {
    int32_t level = 0;
    std::u16string source;
    std::u16string category;
    std::u16string extra1;
    std::u16string extra2;
    std::u16string text;  // the format with its arguments
};

class RecordingLog {
public:
    // The HostLogFn to install; records and returns 0.
    static int function(int32_t level, const char16_t* source, const char16_t* category,
                        const char16_t* extra1, const char16_t* extra2, const char16_t* format,
                        ...);

    // A copy of the records so far, oldest first.
    static std::vector<LogRecord> records();

    static void clear();

    // The number of records whose text contains `fragment`.
    static std::size_t countContaining(const std::u16string& fragment);

    // All records, one a line as "level source/category: text" in UTF-8, for
    // assertion messages.
    static std::string describe();
};

// UTF-8 form of a UTF-16 text for assertion messages (ill-formed units as
// U+FFFD).
std::string printable(const std::u16string& text);

}  // namespace trellis::test
