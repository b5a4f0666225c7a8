// LinePrinter: takes the lines that trellis-log reads, keeps those that the
// filter lets through, and writes them in the chosen form to a descriptor,
// records at WARN and above coloured when asked. Output is gathered and
// written in large pieces, and by flush(), which the reader calls after each
// file and each look at a followed file. One owner, one thread.
#pragma once

#include <string>
#include <string_view>

#include "logging/record_line.h"
#include "tools/trellis-log/reader_options.h"
#include "tools/trellis-log/record_filter.h"
#include "tools/trellis-log/record_splitter.h"
#include "tools/trellis-log/time_bound.h"

namespace trellis {

class LinePrinter {
public:
    // `colour`: mark WARN and above with terminal colours (text and cat).
    LinePrinter(const ReaderOptions& options, int outputFd, bool colour = false);

    // Prints the line when the filter keeps it; true then.
    bool print(const LogLine& line);

    // Whether print() would print the line; prints nothing.
    bool keeps(const LogLine& line);

    // Writes what was gathered; false once the output is gone.
    bool flush();

private:
    // The line taken apart into `parts` when it is a record line (`record`
    // set), and its UTF-8 text in `utf8Line` when --grep needed it.
    bool judge(const LogLine& line, const brio::RecordLineParts*& record);
    void writeGathered();

    RecordFilter filter;
    OutputForm form;
    bool colour;
    int output;
    brio::RecordLineParts parts;
    std::string utf8Line;
    StampClock clock;
    std::string gathered;
    bool outputGone = false;
};

}  // namespace trellis
