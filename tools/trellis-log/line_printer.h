// LinePrinter: takes the lines that trellis-log reads, keeps those that the
// filter lets through, and writes them in the chosen form to a descriptor.
// Output is gathered and written in large pieces, and by flush(), which the
// reader calls after each file and each look at a followed file. One owner,
// one thread.
#pragma once

#include <string>
#include <string_view>

#include "tools/trellis-log/reader_options.h"
#include "tools/trellis-log/record_filter.h"

namespace trellis::logreader {

class LinePrinter {
public:
    LinePrinter(const ReaderOptions& options, int outputFd);

    void print(std::u16string_view line);

    // Writes what was gathered; false once the output is gone.
    bool flush();

private:
    void writeGathered();

    RecordFilter filter;
    OutputForm form;
    int output;
    std::string gathered;
    bool outputGone = false;
};

}  // namespace trellis::logreader
