// LogFollower: trellis-log --follow on the live log. Each look prints the
// records that arrived since the last one, cut at record boundaries (a
// record written in pieces waits for its end; an odd byte waits for its
// partner, so the reading stays on the file's units). A roll copies the live
// file to a dated name and empties it in place: the follower sees the file
// fall below the lines it has printed (or the bytes before them change),
// takes the records it had not yet read from the new dated copy, and reads
// the emptied file from its start. A line not yet ended that shrinks or
// changes (a writer that cut back a short write) is read again from its
// start. A file moved away and made anew is read to its end and then left
// for the new one. A log that is not there yet is waited for. One owner,
// one thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "tools/trellis-log/line_printer.h"
#include "tools/trellis-log/log_file_reader.h"
#include "tools/trellis-log/record_splitter.h"
#include "util/unique_fd.h"

namespace trellis {

class LogFollower {
public:
    LogFollower(std::string path, LinePrinter& printer);

    // Follows the already open live log from `offset` (even, the start of a
    // line) on, instead of from its start.
    void startFrom(UniqueFd live, int64_t offset);

    // One look at the file.
    void look();

    // Why the last look could not open the log (it is tried again at the
    // next); empty when it could.
    const std::string& openProblem() const { return problem; }

private:
    bool openLive();
    bool adopt(UniqueFd opened);
    void checkFooting();
    void takeRestFromRolledCopy();
    bool nowNamesAnotherFile();
    void printUnfinished();
    void startOver();

    std::string path;
    LinePrinter& printer;
    LineSink sink;
    UniqueFd file;
    dev_t device = 0;
    ino_t inode = 0;
    ReadPosition at;
    RecordSplitter splitter;
    std::string problem;
};

}  // namespace trellis
