// RecordFilter: which lines trellis-log prints, by --level, --since, --until
// and --grep. A line that is no record line has no level or time to judge:
// only --grep can leave it out. Immutable once built; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "logging/record_line.h"
#include "tools/trellis-log/reader_options.h"

namespace trellis::logreader {

class RecordFilter {
public:
    explicit RecordFilter(const ReaderOptions& options);

    // `record` is the line taken apart, or null when it is no record line.
    bool keeps(std::u16string_view line, const brio::RecordLineParts* record) const;

private:
    std::optional<int32_t> minimumLevel;
    std::optional<int64_t> since;
    std::optional<int64_t> until;
    std::optional<std::u16string> grep;
};

}  // namespace trellis::logreader
