// The log file's life on disk: placement, the byte-order-mark test, set-aside,
// roll, copy and pruning, and the refusal of symbolic links and of folders
// that another user owns.
#include "logging/log_file_roller.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "logging/log_clock.h"
#include "logging/log_location.h"
#include "logging/log_paths.h"
#include "logging/temp_folder.h"
#include "util/string_utils.h"

namespace brio {
namespace {

using trellis::UniqueFd;

constexpr char16_t PruneMarker[] = u"dpx.trace";
constexpr char16_t PartialCopyEnding[] = u".roll";
constexpr char KeepLogs[] = "keeplogs";
constexpr std::size_t MarkerBytes = 9;

constexpr unsigned char WideByteOrderMark[] = {0xFF, 0xFE};
constexpr unsigned char BigEndianByteOrderMark[] = {0xFE, 0xFF};
constexpr unsigned char Utf8ByteOrderMark[] = {0xEF, 0xBB, 0xBF};

constexpr int64_t SecondsPerDay = 24 * 60 * 60;
constexpr std::size_t CopyChunk = 64 * 1024;
constexpr std::size_t RecentLogsKept = 3;

std::string nativeText(const std::u16string& path) { return trellis::StringUtils::ToUTF8(path); }

// errno's text; a short write that set no error is a full disk's.
std::string errorText(int error) {
    char buffer[128];
    return strerror_r(error != 0 ? error : ENOSPC, buffer, sizeof buffer);
}

bool startsWith(const std::u16string& text, const std::u16string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The parent folder of `path` ("/" for "/a"); false when there is none.
bool parentFolder(const std::u16string& path, std::u16string& parent) {
    std::u16string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == u'/') trimmed.pop_back();
    const std::size_t slash = trimmed.rfind(u'/');
    if (slash == std::u16string::npos) return false;
    std::u16string above = slash == 0 ? std::u16string(u"/") : trimmed.substr(0, slash);
    if (above == trimmed) return false;
    parent.swap(above);
    return true;
}

}  // namespace

LogFileRoller::LogFileRoller(LogEnv& logEnv, const std::u16string& path, UniqueFd& handle,
                             const int32_t& wide)
    : env(logEnv), filePath(path), fileHandle(handle), wideText(wide) {}

bool LogFileRoller::placeLogFolder(std::u16string& folder) {
    std::u16string placed;
    if (!ownLogFolder(env, placed)) return false;
    if (!env.isFolder(placed)) createLogFolder(placed);
    folder.swap(placed);
    return true;
}

// Creates each missing folder of `folder` in turn (mode 0700), never through
// a symbolic link and never inside a folder that another user owns.
void LogFileRoller::createLogFolder(const std::u16string& folder) {
    std::size_t end = 0;
    do {
        end = folder.find(u'/', end + 1);
        const std::u16string prefix = folder.substr(0, end);
        const PathFacts facts = env.inspect(prefix);
        if (facts.exists && (facts.isLink || isForeignFolder(prefix))) return;
        if (!facts.exists && !env.createFolder(prefix)) return;
    } while (end != std::u16string::npos);
}

bool LogFileRoller::isForeignFolder(const std::u16string& folder) {
    std::u16string temporary;
    if (!temporaryFolder(env, temporary)) return false;
    const bool below = folder.size() > temporary.size() && startsWith(folder, temporary);
    return below && env.inspect(folder).ownedByOtherUser;
}

int LogFileRoller::reparseState(const std::u16string& path) {
    std::u16string culprit;
    return reparseState(path, culprit);
}

int LogFileRoller::reparseState(const std::u16string& path, std::u16string& culprit) {
    if (env.inspect(path).isLink) {
        culprit = path;
        return 1;
    }
    std::u16string current = path;
    std::u16string parent;
    while (parentFolder(current, parent)) {
        if (env.inspect(parent).isLink || isForeignFolder(parent)) {
            culprit = parent;
            return 2;
        }
        current.swap(parent);
    }
    return 0;
}

// A folder on the way that reparseState refused.
std::string LogFileRoller::refusedFolderText(const std::u16string& folder) {
    const char* why =
        env.inspect(folder).isLink ? " is a symbolic link" : " belongs to another user";
    return nativeText(folder) + why;
}

bool LogFileRoller::noteProblem(const std::string& text) {
    lastProblem = text;
    return false;
}

// Why a file that exists could not be opened for writing.
std::string LogFileRoller::openProblem(const std::u16string& path, int error) {
    const PathFacts facts = env.inspect(path);
    if (facts.exists && facts.ownedByOtherUser)
        return nativeText(path) + " belongs to another user";
    if (facts.exists && facts.isFolder) return nativeText(path) + " is a folder";
    return "cannot open " + nativeText(path) + ": " + errorText(error);
}

bool LogFileRoller::readLogHead(unsigned char (&head)[2]) {
    const UniqueFd reader = env.openForReading(filePath);
    if (!reader.valid()) return false;
    head[0] = head[1] = 0;  // missing bytes count as zero
    env.read(reader, head, sizeof head);
    return true;
}

bool LogFileRoller::startsWithByteOrderMark() {
    unsigned char head[2];
    if (!readLogHead(head)) return true;  // nothing there to set aside
    return std::memcmp(head, WideByteOrderMark, 2) == 0 ||
           std::memcmp(head, BigEndianByteOrderMark, 2) == 0;
}

bool LogFileRoller::openLogFile(UniqueFd& handle) {
    if (wideText && !startsWithByteOrderMark()) {
        handle = UniqueFd();
        setAsideLogFile();
    }
    std::u16string culprit;
    const int state = reparseState(filePath, culprit);
    if (state == 2) return noteProblem(refusedFolderText(culprit));
    if (state == 1 && !env.removeFile(filePath)) {
        return noteProblem(nativeText(filePath) + " is a symbolic link that cannot be removed");
    }
    UniqueFd opened = env.openExistingForAppending(filePath);
    if (opened.valid()) {
        handle = std::move(opened);
        return true;
    }
    const int openError = errno;
    opened = env.createNewForAppending(filePath);
    if (!opened.valid()) {
        if (errno == EEXIST) return noteProblem(openProblem(filePath, openError));
        return noteProblem("cannot create " + nativeText(filePath) + ": " + errorText(errno));
    }
    const auto* mark = wideText ? WideByteOrderMark : Utf8ByteOrderMark;
    const std::size_t markSize = wideText ? sizeof WideByteOrderMark : sizeof Utf8ByteOrderMark;
    if (env.write(opened, mark, markSize) != static_cast<int64_t>(markSize)) {
        // A full disk: a file without its mark would only be set aside by
        // the next start.
        const int writeError = errno;
        opened = UniqueFd();
        env.removeFile(filePath);
        return noteProblem("cannot write " + nativeText(filePath) + ": " + errorText(writeError));
    }
    handle = std::move(opened);
    return true;
}

void LogFileRoller::setAsideLogFile() {
    const std::u16string rolled = rolledFileName(filePath);
    if (filePath.empty() || rolled.empty() || env.inspect(rolled).exists ||
        reparseState(filePath) != 0) {
        return;
    }
    env.rename(filePath, rolled);
}

std::u16string LogFileRoller::rolledFileName(const std::u16string& path) {
    const int64_t now = env.nowSeconds();
    return withoutExtension(path) + u" " + localDateText(env, now) + u" " +
           localTimeText(env, now) + extensionOf(path);
}

bool LogFileRoller::markerSaysKeepLogs(const std::u16string& marker) {
    char bytes[MarkerBytes + 1] = {};
    const UniqueFd file = env.openForReading(marker);
    if (file.valid()) env.read(file, bytes, MarkerBytes);
    return std::strcmp(bytes, KeepLogs) == 0;
}

bool LogFileRoller::checkRoll(int64_t sizeLimit, bool& rolled) {
    std::u16string marker;
    joinPath(folderPart(filePath), PruneMarker, marker);
    const bool keepLogs = markerSaysKeepLogs(marker);
    int64_t size = 0;
    {
        const UniqueFd log = env.openForReading(filePath);
        if (!log.valid() || !env.sizeOf(log, size)) return false;
    }
    if (size < sizeLimit) return true;

    rolled = true;
    fileHandle = UniqueFd();
    if (copyLogFile(filePath, rolledFileName(filePath))) {
        const int state = reparseState(filePath);
        if (state == 0 || (state == 1 && env.removeFile(filePath))) emptyInPlace();
    }
    const bool reopened = openLogFile(fileHandle);
    if (!keepLogs) pruneOldLogs();
    return reopened;
}

// The emptied file keeps or gets its byte-order mark at once. Without it the
// reopen would set the live file aside under a dated name whenever the
// second has changed since the copy, and every other process, whose
// descriptor still names that file, would go on writing into the rolled
// copy. A file that starts with the mark is cut back to it in one step, so
// that a process killed here never leaves the live log without it.
void LogFileRoller::emptyInPlace() {
    unsigned char head[2];
    if (wideText && readLogHead(head) && std::memcmp(head, WideByteOrderMark, 2) == 0) {
        const UniqueFd live = env.openExistingForAppending(filePath);
        if (live.valid()) env.truncateTo(live, sizeof WideByteOrderMark);
        return;
    }
    const UniqueFd emptied = env.openExistingEmptied(filePath);
    if (emptied.valid() && wideText) {
        env.write(emptied, WideByteOrderMark, sizeof WideByteOrderMark);
    }
}

// The copy is written under a hidden name of the source's (".trellis.log.roll",
// which pruning never lists) and takes the destination's name only once it
// is whole, so a process killed during the copy leaves no dated copy cut
// short; what such a kill leaves under the hidden name is replaced by the
// next copy.
bool LogFileRoller::copyLogFile(const std::u16string& source, const std::u16string& destination) {
    const int state = reparseState(destination);
    if (state == 2) return false;
    if (state == 1 && !env.removeFile(destination)) return false;
    std::u16string partial;
    if (!joinPath(folderPart(destination), u"." + fileNamePart(source) + PartialCopyEnding,
                  partial)) {
        return false;
    }
    const UniqueFd from = env.openForReading(source);
    if (!from.valid()) return false;
    if (env.inspect(partial).exists && !env.removeFile(partial)) return false;
    bool whole = false;
    {
        const UniqueFd to = env.createNewForAppending(partial);
        if (!to.valid()) return false;
        whole = copyWhole(from, to);
    }
    // A backup cut short must not count as made: the live log is emptied
    // only after a whole copy.
    if (whole && env.replace(partial, destination)) return true;
    env.removeFile(partial);
    return false;
}

bool LogFileRoller::copyWhole(const UniqueFd& from, const UniqueFd& to) {
    std::vector<char> chunk(CopyChunk);
    for (;;) {
        const int64_t count = env.read(from, chunk.data(), chunk.size());
        if (count == 0) return true;
        if (count < 0 || env.write(to, chunk.data(), static_cast<std::size_t>(count)) != count) {
            return false;
        }
    }
}

void LogFileRoller::pruneOldLogs() {
    const std::u16string stemPath = withoutExtension(filePath);
    const std::u16string folder = folderPart(stemPath);
    const std::u16string stemName = fileNamePart(stemPath);
    if (folder.empty() || stemName.empty()) return;
    const int64_t now = env.nowSeconds();
    // The date is matched with the space after it, so "2026-1-1" does not
    // also keep the files of the 10th to the 19th.
    const std::u16string yesterday =
        stemName + u" " + localDateText(env, now - SecondsPerDay) + u" ";
    const std::u16string today = stemName + u" " + localDateText(env, now) + u" ";
    const std::u16string current = stemName + extensionOf(filePath);

    // Ordered by day first: dates without leading zeros do not sort by text
    // ("2026-1-10" before "2026-1-9").
    enum Day { Yesterday, Today, Live };
    std::vector<std::pair<Day, std::u16string>> recent;
    for (const std::u16string& name : env.listFolder(folder, stemName + u"*")) {
        if (name == u"." || name == u".." || !startsWith(name, stemName)) continue;
        const std::u16string path = folder + u"/" + name;
        if (startsWith(name, yesterday)) {
            recent.emplace_back(Yesterday, path);
        } else if (startsWith(name, today)) {
            recent.emplace_back(Today, path);
        } else if (name == current) {
            recent.emplace_back(Live, path);
        } else {
            env.removeFile(path);
        }
    }
    std::sort(recent.begin(), recent.end());
    if (recent.size() <= RecentLogsKept) return;
    for (std::size_t i = 0; i < recent.size() - RecentLogsKept; ++i) {
        env.removeFile(recent[i].second);
    }
}

}  // namespace brio
