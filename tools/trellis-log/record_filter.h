// RecordFilter: which lines trellis-log prints, by --level, --since, --until
// and --grep. A line that is no record line has no level or time to judge:
// only --grep can leave it out. --grep is a POSIX extended regular
// expression (regcomp, as grep -E reads it) matched against the line's
// UTF-8 text. Immutable once built; one thread at a time (regexec may keep
// state in the compiled expression).
#pragma once

#include <regex.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "logging/record_line.h"
#include "tools/trellis-log/reader_options.h"

namespace trellis {

class RecordFilter {
public:
    // The options' --grep, if any, is a valid expression (parseReaderOptions
    // checked it).
    explicit RecordFilter(const ReaderOptions& options);
    ~RecordFilter();
    RecordFilter(const RecordFilter&) = delete;
    RecordFilter& operator=(const RecordFilter&) = delete;

    // By level and time; `record` is the line taken apart, or null when it
    // is no record line.
    bool keepsRecord(const brio::RecordLineParts* record) const;

    bool hasGrep() const { return grep; }

    // By --grep, on the line's UTF-8 text (which may hold NUL bytes).
    bool matches(std::string_view utf8Line) const;

private:
    std::optional<int32_t> minimumLevel;
    std::optional<int32_t> maximumLevel;
    std::optional<int64_t> since;
    std::optional<int64_t> until;
    bool grep = false;
    regex_t expression{};
};

}  // namespace trellis
