// Choosing the lines to print.
#include "tools/trellis-log/record_filter.h"

#include "tools/trellis-log/time_bound.h"

namespace trellis {
namespace {

// A level without a name of its own ("ALL") might be any number; it counts
// as the lowest named one.
constexpr int32_t kUnnamedLevelCountsAs = 10;

}  // namespace

RecordFilter::RecordFilter(const ReaderOptions& options)
    : minimumLevel(options.minimumLevel),
      maximumLevel(options.maximumLevel),
      since(options.since),
      until(options.until) {
    if (!options.grep) return;
    const int flags = REG_EXTENDED | REG_NOSUB | (options.caseSensitive ? 0 : REG_ICASE);
    grep = ::regcomp(&expression, options.grep->c_str(), flags) == 0;
}

RecordFilter::~RecordFilter() {
    if (grep) ::regfree(&expression);
}

bool RecordFilter::keepsRecord(const brio::RecordLineParts* record) const {
    if (record == nullptr) return true;
    const int32_t level = record->levelNamed ? record->level : kUnnamedLevelCountsAs;
    if (minimumLevel && level < *minimumLevel) return false;
    if (maximumLevel && level > *maximumLevel) return false;
    const int64_t time = stampTime(record->stamp);
    if (since && time < *since) return false;
    if (until && time > *until) return false;
    return true;
}

bool RecordFilter::matches(std::string_view utf8Line) const {
    if (!grep) return true;
    // REG_STARTEND: the line's own length, so a NUL in it ends nothing.
    regmatch_t range[1];
    range[0].rm_so = 0;
    range[0].rm_eo = static_cast<regoff_t>(utf8Line.size());
    return ::regexec(&expression, utf8Line.data(), 1, range, REG_STARTEND) == 0;
}

}  // namespace trellis
