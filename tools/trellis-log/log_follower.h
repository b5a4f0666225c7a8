// LogFollower: trellis-log --follow on the live log. Each look prints the
// records that arrived since the last one, cut at record boundaries (a
// record written in pieces waits for its end). A roll copies the live file
// to a dated name and empties it in place: the follower sees the file fall
// below what it has read (or the bytes it read last change), takes the
// records it had not yet read from the new dated copy, and reads the emptied
// file from its start. A file moved away and made anew is read to its end
// and then left for the new one. A log that is not there yet is waited for.
// One owner, one thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "tools/trellis-log/line_printer.h"
#include "tools/trellis-log/record_splitter.h"
#include "util/unique_fd.h"

namespace trellis::logreader {

class LogFollower {
public:
    LogFollower(std::string path, LinePrinter& printer);

    // One look at the file.
    void look();

    // Why the last look could not open the log (it is tried again at the
    // next); empty when it could.
    const std::string& openProblem() const { return problem; }

private:
    bool openLive();
    bool wasRewritten();
    void takeRestFromRolledCopy();
    bool nowNamesAnotherFile();
    void printUnfinished();
    void startOver();

    std::string path;
    LinePrinter& printer;
    UniqueFd file;
    dev_t device = 0;
    ino_t inode = 0;
    int64_t offset = 0;
    std::string tail;  // the last bytes read, which end at `offset`
    RecordSplitter splitter;
    std::string problem;
};

}  // namespace trellis::logreader
