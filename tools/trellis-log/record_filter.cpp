// Choosing the lines to print.
#include "tools/trellis-log/record_filter.h"

#include "tools/trellis-log/time_bound.h"
#include "util/utf8_codec.h"

namespace trellis::logreader {
namespace {

// A level without a name of its own ("ALL") might be any number; it counts
// as the lowest named one.
constexpr int32_t kUnnamedLevelCountsAs = 10;

}  // namespace

RecordFilter::RecordFilter(const ReaderOptions& options)
    : minimumLevel(options.minimumLevel), since(options.since), until(options.until) {
    if (options.grep) grep = utf8::toUtf16(options.grep->c_str());
}

bool RecordFilter::keeps(std::u16string_view line, const brio::RecordLineParts* record) const {
    if (grep && line.find(*grep) == std::u16string_view::npos) return false;
    if (record == nullptr) return true;
    const int32_t level = record->levelNamed ? record->level : kUnnamedLevelCountsAs;
    if (minimumLevel && level < *minimumLevel) return false;
    const int64_t time = stampTime(record->stamp);
    if (since && time < *since) return false;
    if (until && time > *until) return false;
    return true;
}

}  // namespace trellis::logreader
