// Filtering and writing lines.
#include "tools/trellis-log/line_printer.h"

#include <unistd.h>

#include <cerrno>

#include "logging/record_line.h"
#include "tools/trellis-log/record_output.h"

namespace trellis::logreader {
namespace {

constexpr std::size_t kWriteAt = 64 * 1024;

}  // namespace

LinePrinter::LinePrinter(const ReaderOptions& options, int outputFd)
    : filter(options), form(options.output), output(outputFd) {}

void LinePrinter::print(std::u16string_view line) {
    brio::RecordLineParts parts;
    const bool isRecord = brio::parseRecordLine(line, brio::kRecordSeparator, parts);
    const brio::RecordLineParts* record = isRecord ? &parts : nullptr;
    if (!filter.keeps(line, record)) return;
    if (form == OutputForm::Json) {
        appendJsonLine(line, record, gathered);
    } else {
        appendTextLine(line, gathered);
    }
    if (gathered.size() >= kWriteAt) writeGathered();
}

bool LinePrinter::flush() {
    writeGathered();
    return !outputGone;
}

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

}  // namespace trellis::logreader
