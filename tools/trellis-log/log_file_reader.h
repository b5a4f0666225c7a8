// Reading one log file whole, for trellis-log: opening it (a regular file
// only; never blocking on a FIFO) and handing every line to a printer, the
// unfinished last one included. One thread.
#pragma once

#include <string>

#include "tools/trellis-log/line_printer.h"
#include "tools/trellis-log/record_splitter.h"
#include "util/unique_fd.h"

namespace trellis::logreader {

// The file open for reading; not valid, with `error` saying why, when it
// cannot be opened or is no regular file.
UniqueFd openLogFile(const std::string& path, std::string& error);

// Feeds the bytes of `file` from `offset` to its end through `splitter` to
// `printer`, and moves `offset` on; the bytes read last (up to `tailBytes`
// of them) go to `tail` when it is given. False when a read fails.
bool readOnward(const UniqueFd& file, int64_t& offset, RecordSplitter& splitter,
                LinePrinter& printer, std::string* tail = nullptr, std::size_t tailBytes = 0);

// Prints the whole file. False, with `error`, when it cannot be read.
bool printWholeFile(const std::string& path, LinePrinter& printer, std::string& error);

}  // namespace trellis::logreader
