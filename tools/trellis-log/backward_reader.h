// BackwardReader: the lines of a log file from its end towards its start,
// for trellis-log --reverse and --lines. A line is cut as the forward reader
// cuts it (record_splitter.h), so both give the same lines, and each comes
// with the even offset where it starts, from which the forward reader can
// go on. The file is read in large blocks from the end; memory stays
// bounded whatever the lines' length. One owner, one thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/trellis-log/record_splitter.h"
#include "util/unique_fd.h"

namespace trellis {

class BackwardReader {
public:
    // Reads [0, end) of `file` (`end` is made even). With `withUnfinished`,
    // a last line without its CR LF is the first line handed out; without,
    // it is left out.
    BackwardReader(const UniqueFd& file, int64_t end, bool withUnfinished);

    // The line before the last one handed out, and where it starts; false at
    // the start of the file, or when a read failed (failed() says).
    bool previous(LogLine& line, int64_t& start);

    bool failed() const { return readFailed; }

    // Where the file's last CR LF ends: the forward reader's start for "no
    // line of what is there" (0 when the file holds none).
    int64_t completeEnd() const { return linesEnd; }

private:
    // The unit at the even `offset` (< the end); false when it cannot be
    // read.
    bool unitAt(int64_t offset, char16_t& unit);
    // The offset of the CR of the last CR LF that ends at or before `end`;
    // -1 when there is none.
    int64_t lastLineEndBefore(int64_t end);
    bool readHead(int64_t start, int64_t end, LogLine& line);

    const UniqueFd& file;
    int64_t linesEnd = 0;
    int64_t unfinishedEnd = -1;  // the end of the unfinished line still to hand out
    int64_t nextEnd = -1;        // the end of the next complete line's text; -1: none
    bool readFailed = false;
    std::vector<char16_t> block;  // units of [blockStart, blockStart + 2 * block.size())
    int64_t blockStart = 0;
    std::u16string text;  // the line handed out last
};

}  // namespace trellis
