// Following the live log across rolls.
#include "tools/trellis-log/log_follower.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "logging/log_location.h"
#include "util/utf8_codec.h"

namespace trellis {
namespace {

constexpr int64_t kToTheEnd = -1;

}  // namespace

LogFollower::LogFollower(std::string logPath, LinePrinter& linePrinter)
    : path(std::move(logPath)),
      printer(linePrinter),
      sink([this](const LogLine& line) { printer.print(line); }) {}

void LogFollower::startFrom(UniqueFd live, int64_t offset) {
    if (!adopt(std::move(live))) return;
    offset &= ~int64_t{1};
    const int64_t tailStart = std::max<int64_t>(0, offset - static_cast<int64_t>(kTailBytes));
    std::string before(static_cast<std::size_t>(offset - tailStart), '\0');
    if (::pread(file.get(), before.data(), before.size(), tailStart) !=
        static_cast<ssize_t>(before.size())) {
        return;  // read from the start instead
    }
    at.offset = at.lineStart = offset;
    at.tail = at.lineTail = before;
    splitter.reset(offset == 0);
}

void LogFollower::look() {
    if (!file.valid() && !openLive()) return;
    checkFooting();
    readOnward(file, at, kToTheEnd, splitter, sink);
    if (nowNamesAnotherFile()) {
        // Moved away: what was written to it before it went is still ours.
        readOnward(file, at, kToTheEnd, splitter, sink);
        printUnfinished();
        file = UniqueFd();
        if (openLive()) readOnward(file, at, kToTheEnd, splitter, sink);
    }
}

bool LogFollower::openLive() { return adopt(openLogFile(path, problem)); }

bool LogFollower::adopt(UniqueFd opened) {
    struct stat status {};
    if (!opened.valid() || ::fstat(opened.get(), &status) != 0) return false;
    problem.clear();
    file = std::move(opened);
    device = status.st_dev;
    inode = status.st_ino;
    startOver();
    return true;
}

void LogFollower::startOver() {
    at = ReadPosition();
    splitter.reset();
}

// The lines printed must still be where they were; the line not yet ended
// must still begin as it did.
void LogFollower::checkFooting() {
    const int64_t size = evenSizeOf(file);
    if (size < 0) return;
    if (size < at.lineStart || !holdsAt(file, at.lineStart, at.lineTail)) {
        takeRestFromRolledCopy();
        startOver();
        return;
    }
    if (size < at.offset || !holdsAt(file, at.offset, at.tail)) {
        splitter.reset(at.lineStart == 0);
        at.offset = at.lineStart;
        at.tail = at.lineTail;
    }
}

// The roll's copy holds everything the live file held when it was emptied:
// the copy whose bytes before the unfinished line are the ones read last
// goes on from exactly where the printed lines end. Without one, the part
// read of the unfinished line is all there is of it.
void LogFollower::takeRestFromRolledCopy() {
    if (at.lineTail.empty()) {
        printUnfinished();
        return;
    }
    const std::vector<std::u16string> rolled =
        brio::rolledLogFiles(brio::systemLogEnv(), trellis::toUtf16(path.c_str()));
    for (auto copy = rolled.rbegin(); copy != rolled.rend(); ++copy) {
        std::string ignored;
        const UniqueFd candidate = openLogFile(trellis::fromUtf16(copy->c_str()), ignored);
        if (!candidate.valid() || !holdsAt(candidate, at.lineStart, at.lineTail)) continue;
        splitter.reset(at.lineStart == 0);
        ReadPosition fromCopy = at;
        fromCopy.offset = at.lineStart;
        fromCopy.tail = at.lineTail;
        readOnward(candidate, fromCopy, kToTheEnd, splitter, sink);
        printUnfinished();
        return;
    }
    printUnfinished();
}

bool LogFollower::nowNamesAnotherFile() {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return true;
    return status.st_dev != device || status.st_ino != inode;
}

void LogFollower::printUnfinished() { splitter.takeUnfinished(sink); }

}  // namespace trellis
