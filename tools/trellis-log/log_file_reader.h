// Reading a log file forwards, for trellis-log: opening it (a regular file
// only; never blocking on a FIFO) and handing its lines to a sink, the
// unfinished last one included when the file is read whole. The offset into
// the file is always even from the file's start, so a unit is never read
// from the middle: an odd trailing byte is left for its partner to arrive.
// One thread.
#pragma once

#include <cstdint>
#include <string>

#include "tools/trellis-log/line_printer.h"
#include "tools/trellis-log/record_splitter.h"
#include "util/unique_fd.h"

namespace trellis {

// Enough of what was read last to tell the same file from a rewritten one.
inline constexpr std::size_t kTailBytes = 64;

// Where reading a file stands.
struct ReadPosition {
    int64_t offset = 0;     // even: the next byte to read
    int64_t lineStart = 0;  // even: where the line not yet ended begins
    std::string tail;       // the last bytes read (up to kTailBytes), ending at offset
    std::string lineTail;   // the bytes (up to kTailBytes) that end at lineStart
};

// The file open for reading; not valid, with `error` saying why, when it
// cannot be opened or is no regular file.
UniqueFd openLogFile(const std::string& path, std::string& error);

// The file's size cut down to a whole number of units; -1 when it cannot
// be told.
int64_t evenSizeOf(const UniqueFd& file);

// The bytes [offset - expected.size(), offset) of `file` equal `expected`.
bool holdsAt(const UniqueFd& file, int64_t offset, const std::string& expected);

// Feeds the bytes of `file` from `at.offset` up to `end` (or its end, with
// -1) through `splitter` to `sink`, and moves `at` on. False when a read
// fails.
bool readOnward(const UniqueFd& file, ReadPosition& at, int64_t end, RecordSplitter& splitter,
                const LineSink& sink);

// Prints [from, to) of the open file (`to` -1: to its end), its unfinished
// last line too. False when a read fails.
bool printRange(const UniqueFd& file, int64_t from, int64_t to, LinePrinter& printer);

// Prints the whole file. False, with `error`, when it cannot be read.
bool printWholeFile(const std::string& path, LinePrinter& printer, std::string& error);

}  // namespace trellis
