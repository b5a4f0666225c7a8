// Reading a log file forwards.
#include "tools/trellis-log/log_file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace trellis {
namespace {

constexpr std::size_t kChunk = 64 * 1024;

// The bytes (up to kTailBytes) of `recent` that end at file offset `until`,
// where `recent` ends at file offset `recentEnd`.
std::string bytesBefore(const std::string& recent, int64_t recentEnd, int64_t until) {
    // With 100 bytes in `recent` ending at 1000, it starts at 900. For `until` 950 the 64 bytes
    // wanted would begin at 886, so the start is raised to 900 and 50 bytes come back.
    const int64_t recentStart = recentEnd - static_cast<int64_t>(recent.size());
    const int64_t start = std::max(recentStart, until - static_cast<int64_t>(kTailBytes));
    if (until <= start) return std::string();
    return recent.substr(static_cast<std::size_t>(start - recentStart),
                         static_cast<std::size_t>(until - start));
}

}  // namespace

UniqueFd openLogFile(const std::string& path, std::string& error) {
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!file.valid()) {
        error = path + ": " + std::strerror(errno);
        return file;
    }
    struct stat status {};
    // The check is made on the open descriptor and not on the path, so it holds for the very file
    // that will be read, even if the name has since passed to another.
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        error = path + ": not a regular file";
        return UniqueFd();
    }
    return file;
}

int64_t evenSizeOf(const UniqueFd& file) {
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) return -1;
    // Clearing the lowest bit rounds down to even: a size of 101 gives 100.
    return status.st_size & ~int64_t{1};
}

// A short read or a failed one counts as a mismatch. An empty `expected` matches, so a position at
// offset 0 that has read nothing yet passes.
bool holdsAt(const UniqueFd& file, int64_t offset, const std::string& expected) {
    if (offset < static_cast<int64_t>(expected.size())) return false;
    std::string found(expected.size(), '\0');
    const int64_t start = offset - static_cast<int64_t>(expected.size());
    const ssize_t count = ::pread(file.get(), found.data(), found.size(), start);
    return count == static_cast<ssize_t>(found.size()) && found == expected;
}

bool readOnward(const UniqueFd& file, ReadPosition& at, int64_t end, RecordSplitter& splitter,
                const LineSink& sink) {
    std::vector<char> chunk(kChunk);
    std::string recent;
    for (;;) {
        std::size_t wanted = chunk.size();
        // A negative `end` sets no limit, and reading goes on until the file gives nothing more.
        if (end >= 0) {
            if (at.offset >= end) return true;
            wanted = std::min(wanted, static_cast<std::size_t>(end - at.offset));
        }
        const ssize_t count = ::pread(file.get(), chunk.data(), wanted, at.offset);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return false;
        // A lone last byte waits for its partner, and is read again with it.
        const std::size_t size = static_cast<std::size_t>(count) & ~std::size_t{1};
        if (size == 0) return true;
        splitter.feed(chunk.data(), size, sink);
        // The old tail is put in front because one read may bring as little as a single unit,
        // while up to 64 bytes before the new offset must be kept.
        recent.assign(at.tail).append(chunk.data(), size);
        at.offset += static_cast<int64_t>(size);
        // What the splitter still holds belongs to the line not yet ended, at two bytes a unit: at
        // offset 1000 with 20 units pending, that line began at 960.
        const int64_t lineStart = at.offset - 2 * static_cast<int64_t>(splitter.pendingUnits());
        // `lineTail` is renewed only when the line start moves. For a line longer than a chunk the
        // bytes before its start are no longer in `recent`, and a fresh cut would lose them.
        if (lineStart != at.lineStart) {
            at.lineTail = bytesBefore(recent, at.offset, lineStart);
            at.lineStart = lineStart;
        }
        at.tail = bytesBefore(recent, at.offset, at.offset);
    }
}

// Lines reach the printer as they are read, so those before a failed read are already with it;
// only the unfinished line is then left out. Flushing is left to the caller.
bool printRange(const UniqueFd& file, int64_t from, int64_t to, LinePrinter& printer) {
    RecordSplitter splitter;
    splitter.reset(from == 0);
    ReadPosition at;
    at.offset = at.lineStart = from & ~int64_t{1};
    const LineSink sink = [&printer](const LogLine& line) { printer.print(line); };
    if (!readOnward(file, at, to, splitter, sink)) return false;
    splitter.takeUnfinished(sink);
    return true;
}

bool printWholeFile(const std::string& path, LinePrinter& printer, std::string& error) {
    const UniqueFd file = openLogFile(path, error);
    if (!file.valid()) return false;
    if (!printRange(file, 0, -1, printer)) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace trellis
