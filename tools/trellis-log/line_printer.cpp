// Filtering and writing lines.
#include "tools/trellis-log/line_printer.h"

#include <unistd.h>

#include <cerrno>

#include "tools/trellis-log/record_output.h"
#include "util/utf8_codec.h"

namespace trellis {
namespace {

// A threshold and not a limit: it is checked after a whole line was added, so a long line can take
// the buffer past it.
constexpr std::size_t kWriteAt = 64 * 1024;

constexpr int32_t kWarnLevel = 40;
constexpr int32_t kErrorLevel = 50;
// journalctl's marks: bold yellow for a warning, bold red from an error on.
constexpr char kWarnColour[] = "\x1B[1;33m";
constexpr char kErrorColour[] = "\x1B[1;31m";
constexpr char kNoColour[] = "\x1B[0m";

// Null means no mark: for a line that is no record, a record whose level is not named, or a level
// below 40. Levels 40 to 49 are yellow, 50 and up red.
const char* colourOf(const brio::RecordLineParts* record) {
    if (record == nullptr || !record->levelNamed || record->level < kWarnLevel) return nullptr;
    return record->level >= kErrorLevel ? kErrorColour : kWarnColour;
}

}  // namespace

LinePrinter::LinePrinter(const ReaderOptions& options, int outputFd, bool colourOn)
    : filter(options), form(options.output), colour(colourOn), output(outputFd) {}

// `record` ends up null or pointing at the member `parts`, so it holds only until the next line is
// judged. The test on the record comes first, so that a line it drops is never converted to UTF-8
// for the pattern.
bool LinePrinter::judge(const LogLine& line, const brio::RecordLineParts*& record) {
    // A line cut for its length is longer than any record.
    record = line.cutUnits == 0 && brio::parseRecordLine(line.text, brio::kRecordSeparator, parts)
                 ? &parts
                 : nullptr;
    if (!filter.keepsRecord(record)) return false;
    if (!filter.hasGrep()) return true;
    utf8Line = trellis::fromUtf16Units(line.text);
    return filter.matches(utf8Line);
}

// Goes through the same judge() as print(), so a search for the last N kept lines counts just
// those that are printed afterwards. It leaves `gathered` alone.
bool LinePrinter::keeps(const LogLine& line) {
    const brio::RecordLineParts* record = nullptr;
    return judge(line, record);
}

bool LinePrinter::print(const LogLine& line) {
    const brio::RecordLineParts* record = nullptr;
    if (!judge(line, record)) return false;
    switch (form) {
        case OutputForm::Json:
        case OutputForm::JsonPretty:
            appendJsonLine(line.text, record, line.cutUnits, form == OutputForm::JsonPretty, clock,
                           gathered);
            break;
        case OutputForm::Text:
        case OutputForm::Cat: {
            const char* const mark = colour ? colourOf(record) : nullptr;
            if (mark != nullptr) gathered += mark;
            if (form == OutputForm::Cat) {
                appendCatLine(line.text, record, line.cutUnits, gathered);
            } else {
                appendTextLine(line.text, line.cutUnits, gathered);
            }
            // The reset goes in front of the last byte, so the colour ends before the line feed.
            // This relies on the append functions ending their output with a single-byte line end.
            if (mark != nullptr) gathered.insert(gathered.size() - 1, kNoColour);
            break;
        }
    }
    if (gathered.size() >= kWriteAt) writeGathered();
    return true;
}

bool LinePrinter::flush() {
    writeGathered();
    return !outputGone;
}

// write() may take only a part, so the loop goes on from what was written. An interrupted call is
// repeated; any other error, or a result of 0, sets `outputGone` for good. The buffer is emptied
// in either case, so it does not grow once nothing can be written.
void LinePrinter::writeGathered() {
    std::size_t written = 0;
    while (!outputGone && written < gathered.size()) {
        const ssize_t count = ::write(output, gathered.data() + written, gathered.size() - written);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) outputGone = true;
        if (count > 0) written += static_cast<std::size_t>(count);
    }
    gathered.clear();
}

}  // namespace trellis
