// Following the live log across rolls.
#include "tools/trellis-log/log_follower.h"

#include <sys/stat.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "logging/log_location.h"
#include "tools/trellis-log/log_file_reader.h"
#include "util/utf8_codec.h"

namespace trellis::logreader {
namespace {

// Enough of what was read last to tell the same file from a rewritten one.
constexpr std::size_t kTailBytes = 64;

// The bytes [offset - expected.size(), offset) of `file` equal `expected`.
bool holdsAt(const UniqueFd& file, int64_t offset, const std::string& expected) {
    if (offset < static_cast<int64_t>(expected.size())) return false;
    std::string found(expected.size(), '\0');
    const int64_t start = offset - static_cast<int64_t>(expected.size());
    const ssize_t count = ::pread(file.get(), found.data(), found.size(), start);
    return count == static_cast<ssize_t>(found.size()) && found == expected;
}

bool sizeOf(const UniqueFd& file, int64_t& size) {
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) return false;
    size = status.st_size;
    return true;
}

}  // namespace

LogFollower::LogFollower(std::string logPath, LinePrinter& linePrinter)
    : path(std::move(logPath)), printer(linePrinter) {}

void LogFollower::look() {
    if (!file.valid() && !openLive()) return;
    if (wasRewritten()) {
        takeRestFromRolledCopy();
        printUnfinished();
        startOver();
    }
    readOnward(file, offset, splitter, printer, &tail, kTailBytes);
    if (nowNamesAnotherFile()) {
        // Moved away: what was written to it before it went is still ours.
        readOnward(file, offset, splitter, printer, &tail, kTailBytes);
        printUnfinished();
        file = UniqueFd();
        if (openLive()) readOnward(file, offset, splitter, printer, &tail, kTailBytes);
    }
}

bool LogFollower::openLive() {
    UniqueFd opened = openLogFile(path, problem);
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
    offset = 0;
    tail.clear();
    splitter.reset();
}

bool LogFollower::wasRewritten() {
    int64_t size = 0;
    if (!sizeOf(file, size)) return false;
    if (size < offset) return true;
    return !tail.empty() && !holdsAt(file, offset, tail);
}

// The roll's copy holds everything the live file held when it was emptied:
// the copy whose bytes before `offset` are the ones read last goes on from
// exactly where reading stopped.
void LogFollower::takeRestFromRolledCopy() {
    if (tail.empty()) return;
    const std::vector<std::u16string> rolled =
        brio::rolledLogFiles(brio::systemLogEnv(), utf8::toUtf16(path.c_str()));
    for (auto copy = rolled.rbegin(); copy != rolled.rend(); ++copy) {
        std::string ignored;
        const UniqueFd candidate = openLogFile(utf8::fromUtf16(copy->c_str()), ignored);
        if (!candidate.valid() || !holdsAt(candidate, offset, tail)) continue;
        readOnward(candidate, offset, splitter, printer);
        return;
    }
}

bool LogFollower::nowNamesAnotherFile() {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return true;
    return status.st_dev != device || status.st_ino != inode;
}

void LogFollower::printUnfinished() {
    std::u16string unfinished;
    if (splitter.takeUnfinished(unfinished)) printer.print(unfinished);
}

}  // namespace trellis::logreader
