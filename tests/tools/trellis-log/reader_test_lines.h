// What the log reader's unit tests share: a line as read (its text and what
// was cut), the UTF-16LE bytes of a text, and the lines a splitter makes of
// bytes fed in pieces. One thread.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tools/trellis-log/record_splitter.h"

namespace trellis::test {

struct ReadLine {
    std::u16string text;
    uint64_t cutUnits = 0;
    bool operator==(const ReadLine&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const ReadLine& line) {
    out << '"';
    for (const char16_t unit : line.text) {
        if (unit >= 0x20 && unit < 0x7F) {
            out << static_cast<char>(unit);
        } else {
            out << "\\u{" << std::hex << static_cast<unsigned>(unit) << std::dec << '}';
        }
    }
    return out << "\" cut " << line.cutUnits;
}

inline std::string utf16le(const std::u16string& text) {
    std::string bytes;
    for (const char16_t unit : text) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
}

// The bytes of one line as the own log appends it, CR LF included.
inline std::string lineBytes(const std::u16string& line) { return utf16le(line + u"\r\n"); }

// The lines of `bytes` fed in pieces of `piece` bytes to a splitter reset to
// `fileStart`, the unfinished rest last when `withUnfinished`.
inline std::vector<ReadLine> splitLines(const std::string& bytes, std::size_t piece,
                                        bool withUnfinished = true, bool fileStart = true) {
    RecordSplitter splitter;
    splitter.reset(fileStart);
    std::vector<ReadLine> lines;
    const LineSink sink = [&lines](const LogLine& line) {
        lines.push_back({std::u16string(line.text), line.cutUnits});
    };
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        splitter.feed(bytes.data() + at, std::min(piece, bytes.size() - at), sink);
    }
    if (withUnfinished) splitter.takeUnfinished(sink);
    return lines;
}

}  // namespace trellis::test
