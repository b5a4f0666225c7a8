// Reading a log file backwards.
#include "tools/trellis-log/backward_reader.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>

namespace trellis {
namespace {

static_assert(std::endian::native == std::endian::little,
              "the file's units are read as they are into memory");

constexpr std::size_t kBlockUnits = 32 * 1024;
constexpr char16_t kByteOrderMark = 0xFEFF;
constexpr char16_t kSwappedByteOrderMark = 0xFFFE;

// Repeats pread until all of size has arrived, since one call may return less. An interrupted call
// is retried; an error or the end of the file before size bytes gives false.
bool preadFully(const trellis::UniqueFd& file, void* into, std::size_t size, int64_t offset) {
    auto* bytes = static_cast<char*>(into);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t count =
            ::pread(file.get(), bytes + done, size - done, offset + static_cast<int64_t>(done));
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return false;
        done += static_cast<std::size_t>(count);
    }
    return true;
}

}  // namespace

// Offsets are in bytes, and an odd end is rounded down to a whole unit. For "a\r\nb" with end 9,
// end becomes 8, the carriage return is at 2, linesEnd is 6 and the unfinished text runs from 6 to
// 8.
BackwardReader::BackwardReader(const UniqueFd& logFile, int64_t end, bool withUnfinished)
    : file(logFile) {
    end &= ~int64_t{1};
    const int64_t lastCarriageReturn = lastLineEndBefore(end);
    linesEnd = lastCarriageReturn < 0 ? 0 : lastCarriageReturn + 4;
    nextEnd = lastCarriageReturn;
    if (withUnfinished && linesEnd < end) unfinishedEnd = end;
}

// Serves units from one cached block and reloads it when the offset lies outside. An offset of
// 200000 loads bytes 134466 to 200002, so the next 32767 steps downwards need no read.
bool BackwardReader::unitAt(int64_t offset, char16_t& unit) {
    const int64_t blockEnd = blockStart + 2 * static_cast<int64_t>(block.size());
    if (offset < blockStart || offset >= blockEnd) {
        // A block that ends just after the unit: the scan goes on downwards.
        const int64_t end = offset + 2;
        const int64_t start = std::max<int64_t>(0, end - 2 * static_cast<int64_t>(kBlockUnits));
        block.resize(static_cast<std::size_t>((end - start) / 2));
        blockStart = start;
        if (!preadFully(file, block.data(), block.size() * 2, start)) {
            block.clear();
            readFailed = true;
            return false;
        }
    }
    unit = block[static_cast<std::size_t>((offset - blockStart) / 2)];
    return true;
}

// Gives the offset of the carriage return of the last pair lying wholly before end. The result -1
// means either no such pair or a failed read, so callers must look at readFailed to tell them
// apart.
int64_t BackwardReader::lastLineEndBefore(int64_t end) {
    char16_t following = 0;
    for (int64_t at = end - 2; at >= 0; at -= 2) {
        char16_t unit = 0;
        if (!unitAt(at, unit)) return -1;
        if (unit == u'\r' && following == u'\n' && at + 4 <= end) return at;
        following = unit;
    }
    return -1;
}

// Reads at most kLongestLineUnits from the start of the line and records how many units were left
// out in cutUnits.
bool BackwardReader::readHead(int64_t start, int64_t end, LogLine& line) {
    if (start == 0 && end > 0) {
        // The forward reader skips a mark in the file's first unit.
        char16_t first = 0;
        if (!unitAt(0, first)) return false;
        if (first == kByteOrderMark || first == kSwappedByteOrderMark) start = 2;
    }
    const uint64_t units = static_cast<uint64_t>(end - start) / 2;
    const std::size_t kept = static_cast<std::size_t>(std::min<uint64_t>(units, kLongestLineUnits));
    text.resize(kept);
    if (kept > 0 && !preadFully(file, text.data(), kept * 2, start)) {
        readFailed = true;
        return false;
    }
    line.cutUnits = units - kept;
    trimCutLine(text, line.cutUnits);
    line.text = text;
    return true;
}

// Gives the unfinished text first, once, then complete lines from last to first. For "a\r\nb\r\n"
// nextEnd starts at 8; the pair at 2 makes b start at 6, and 2 becomes the end of the next line,
// a.
bool BackwardReader::previous(LogLine& line, int64_t& start) {
    if (readFailed) return false;
    if (unfinishedEnd >= 0) {
        const int64_t end = unfinishedEnd;
        unfinishedEnd = -1;
        if (!readHead(linesEnd, end, line)) return false;
        // A mark alone is no line, as the forward reader sees it.
        if (!line.text.empty() || line.cutUnits != 0 || linesEnd != 0) {
            start = linesEnd;
            return true;
        }
    }
    if (nextEnd < 0) return false;
    const int64_t end = nextEnd;
    const int64_t carriageReturn = lastLineEndBefore(end);
    // Without this check the -1 of a failed read would pass for the start of the file.
    if (readFailed) return false;
    start = carriageReturn < 0 ? 0 : carriageReturn + 4;
    nextEnd = carriageReturn;
    return readHead(start, end, line);
}

}  // namespace trellis
