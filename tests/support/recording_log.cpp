// The process-wide record list behind RecordingLog.
#include "tests/support/recording_log.h"

#include <cstdarg>
#include <mutex>

#include "util/utf8_codec.h"
#include "util/wide_format.h"

namespace trellis::test {
namespace {

// Keeps log calls in one process-wide list behind a mutex. A call is formatted into a LogRecord
// before the lock is taken, so the lock covers only the append. Readers lock the same mutex, and
// records() hands out a copy that a caller can walk while other threads go on logging.
struct Store {
    std::mutex mutex;
    std::vector<LogRecord> records;
};

// Built on the first call, and by one thread only if several race for it, so a log call during
// static initialization finds it ready too.
Store& store() {
    static Store instance;
    return instance;
}

// Null becomes an empty string, since building a u16string from null is undefined; a record cannot
// tell the two apart.
std::u16string textOf(const char16_t* text) {
    return text != nullptr ? std::u16string(text) : std::u16string();
}

}  // namespace

int RecordingLog::function(int32_t level, const char16_t* source, const char16_t* category,
                           const char16_t* extra1, const char16_t* extra2, const char16_t* format,
                           ...) {
    LogRecord record;
    record.level = level;
    record.source = textOf(source);
    record.category = textOf(category);
    record.extra1 = textOf(extra1);
    record.extra2 = textOf(extra2);
    va_list args;
    va_start(args, format);
    record.text = formatWide(format, args);
    va_end(args);
    Store& s = store();
    const std::lock_guard<std::mutex> lock(s.mutex);
    s.records.push_back(std::move(record));
    return 0;
}

std::vector<LogRecord> RecordingLog::records() {
    Store& s = store();
    const std::lock_guard<std::mutex> lock(s.mutex);
    return s.records;
}

void RecordingLog::clear() {
    Store& s = store();
    const std::lock_guard<std::mutex> lock(s.mutex);
    s.records.clear();
}

std::size_t RecordingLog::countContaining(const std::u16string& fragment) {
    Store& s = store();
    const std::lock_guard<std::mutex> lock(s.mutex);
    std::size_t count = 0;
    for (const LogRecord& record : s.records) {
        // A record counts once, however often the fragment occurs in it; an empty fragment matches
        // every record.
        if (record.text.find(fragment) != std::u16string::npos) ++count;
    }
    return count;
}

std::string RecordingLog::describe() {
    std::string out;
    for (const LogRecord& record : records()) {
        out += std::to_string(record.level) + " " + printable(record.source) + "/" +
               printable(record.category) + ": " + printable(record.text) + "\n";
    }
    return out;
}

std::string printable(const std::u16string& text) { return trellis::fromUtf16Units(text); }

}  // namespace trellis::test
