// RecordSplitter: the bytes of a UTF-16LE log file, in whatever pieces they
// arrive, cut into record lines at CR LF. A byte-order mark at the start of
// the file is skipped; an odd byte or a line without its CR LF waits for the
// rest. Used by the reader for whole files and for a file that grows while
// it is followed. One owner, one thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace trellis::logreader {

class RecordSplitter {
public:
    // Appends to `lines` every line that `bytes` completes, without its CR LF.
    void feed(const char* bytes, std::size_t size, std::vector<std::u16string>& lines);

    // The unfinished last line (without an odd last byte), if there is one,
    // as a line of its own; then forgets it. False when nothing was pending.
    bool takeUnfinished(std::u16string& line);

    // Forgets everything: the next byte is the first of a file again.
    void reset();

    // True while no byte of a line is waiting for the rest.
    bool atBoundary() const { return pending.empty() && !oddByte; }

private:
    bool atFileStart = true;
    bool oddByte = false;
    unsigned char carried = 0;
    std::u16string pending;  // the line so far
};

}  // namespace trellis::logreader
