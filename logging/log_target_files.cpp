// LogTargetDefault, the file's life: where the log lives, opening it with the
// byte-order-mark test, the size test and roll, the dated names, the copy,
// pruning and the refusal of symbolic links and of folders that another user
// owns.
#include <algorithm>
#include <cstring>
#include <vector>

#include "logging/log_clock.h"
#include "logging/log_paths.h"
#include "logging/log_target_default.h"
#include "logging/temp_folder.h"
#include "util/log_level.h"

namespace brio {
namespace {

using trellis::LogLevel::Debug;
using trellis::LogLevel::Trace;

constexpr char16_t LogFolderBelowTemporary[] = u"Tessera/VTS";
constexpr char16_t LogFileName[] = u"trellis.log";
constexpr char16_t PruneMarker[] = u"dpx.trace";
constexpr char KeepLogs[] = "keeplogs";
constexpr std::size_t MarkerBytes = 9;

constexpr unsigned char WideByteOrderMark[] = {0xFF, 0xFE};
constexpr unsigned char BigEndianByteOrderMark[] = {0xFE, 0xFF};
constexpr unsigned char Utf8ByteOrderMark[] = {0xEF, 0xBB, 0xBF};

constexpr int64_t MiB = 1024 * 1024;
constexpr int64_t SecondsPerDay = 24 * 60 * 60;
constexpr std::size_t CopyChunk = 64 * 1024;
constexpr std::size_t RecentLogsKept = 3;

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

void LogTargetDefault::setLogLocation() {
    std::u16string folder;
    if (!temporaryFolder(folder)) {
        fileLoggingOn = false;
        return;
    }
    filePath = folder + LogFolderBelowTemporary;
    if (!files.isFolder(filePath)) createLogFolder(filePath);
    std::u16string logPath;
    if (!joinPath(filePath, LogFileName, logPath)) {
        fileLoggingOn = false;
        return;
    }
    filePath = logPath;
    fileHandle.close();
    fileName = fileNamePart(filePath);
    if (started) {
        fileLoggingOn = openLogFileGuarded(fileHandle);
        return;
    }
    // Creates the file, with its byte-order mark, when it is missing.
    FileHandle probe;
    fileLoggingOn = openLogFileGuarded(probe);
}

// Creates each missing folder of `folder` in turn (mode 0700), never through
// a symbolic link and never inside a folder that another user owns.
void LogTargetDefault::createLogFolder(const std::u16string& folder) {
    std::size_t end = 0;
    do {
        end = folder.find(u'/', end + 1);
        const std::u16string prefix = folder.substr(0, end);
        const PathFacts facts = files.inspect(prefix);
        if (facts.exists && (facts.isLink || isForeignFolder(prefix))) return;
        if (!facts.exists && !files.createFolder(prefix)) return;
    } while (end != std::u16string::npos);
}

bool LogTargetDefault::isForeignFolder(const std::u16string& folder) {
    std::u16string temporary;
    if (!temporaryFolder(temporary)) return false;
    const bool below = folder.size() > temporary.size() && startsWith(folder, temporary);
    return below && files.inspect(folder).ownedByOtherUser;
}

int LogTargetDefault::reparseState(const std::u16string& path) {
    if (files.inspect(path).isLink) return 1;
    std::u16string current = path;
    std::u16string parent;
    while (parentFolder(current, parent)) {
        if (files.inspect(parent).isLink || isForeignFolder(parent)) return 2;
        current.swap(parent);
    }
    return 0;
}

bool LogTargetDefault::startsWithByteOrderMark() {
    const FileHandle reader = files.openForReading(filePath);
    if (!reader.isOpen()) return true;  // nothing there to set aside
    unsigned char head[2] = {0, 0};
    files.read(reader, head, sizeof head);
    return std::memcmp(head, WideByteOrderMark, 2) == 0 ||
           std::memcmp(head, BigEndianByteOrderMark, 2) == 0;
}

bool LogTargetDefault::openLogFile(FileHandle& handle) {
    if (wideText && !startsWithByteOrderMark()) {
        handle.close();
        setAsideLogFile();
    }
    const int state = reparseState(filePath);
    if (state == 2) return false;
    if (state == 1 && !files.removeFile(filePath)) return false;
    FileHandle opened = files.openExistingForAppending(filePath);
    if (opened.isOpen()) {
        handle = std::move(opened);
        return true;
    }
    opened = files.createNewForAppending(filePath);
    if (!opened.isOpen()) return false;
    if (wideText) {
        files.write(opened, WideByteOrderMark, sizeof WideByteOrderMark);
    } else {
        files.write(opened, Utf8ByteOrderMark, sizeof Utf8ByteOrderMark);
    }
    handle = std::move(opened);
    return true;
}

void LogTargetDefault::setAsideLogFile() {
    const std::u16string rolled = rolledFileName(filePath);
    if (filePath.empty() || rolled.empty() || files.inspect(rolled).exists ||
        reparseState(filePath) != 0) {
        return;
    }
    files.rename(filePath, rolled);
}

std::u16string LogTargetDefault::rolledFileName(const std::u16string& path) const {
    const int64_t now = nowSeconds();
    return withoutExtension(path) + u" " + localDateText(now) + u" " + localTimeText(now) +
           extensionOf(path);
}

int64_t LogTargetDefault::sizeLimit() const {
    if (threshold == Trace) return 50 * MiB;
    if (threshold == Debug) return 20 * MiB;
    return 10 * MiB;
}

bool LogTargetDefault::markerSaysKeepLogs(const std::u16string& marker) {
    char bytes[MarkerBytes + 1] = {};
    const FileHandle file = files.openForReading(marker);
    if (file.isOpen()) files.read(file, bytes, MarkerBytes);
    return std::strcmp(bytes, KeepLogs) == 0;
}

bool LogTargetDefault::checkRoll() {
    std::u16string marker;
    joinPath(folderPart(filePath), PruneMarker, marker);
    const int64_t limit = sizeLimit();
    const bool keepLogs = markerSaysKeepLogs(marker);
    int64_t size = 0;
    {
        const FileHandle log = files.openForReading(filePath);
        if (!log.isOpen() || !files.sizeOf(log, size)) return false;
    }
    if (size < limit) return true;

    headerPending = true;
    fileHandle.close();
    if (copyLogFile(filePath, rolledFileName(filePath))) {
        const int state = reparseState(filePath);
        if (state == 0 || (state == 1 && files.removeFile(filePath))) emptyInPlace();
    }
    const bool reopened = openLogFile(fileHandle);
    if (!keepLogs) pruneOldLogs();
    return reopened;
}

// The emptied file gets its byte-order mark at once. Without it the reopen
// would set the live file aside under a dated name whenever the second has
// changed since the copy, and every other process, whose descriptor still
// names that file, would go on writing into the rolled copy.
void LogTargetDefault::emptyInPlace() {
    const FileHandle emptied = files.openExistingEmptied(filePath);
    if (emptied.isOpen() && wideText) {
        files.write(emptied, WideByteOrderMark, sizeof WideByteOrderMark);
    }
}

bool LogTargetDefault::copyLogFile(const std::u16string& source,
                                   const std::u16string& destination) {
    const int state = reparseState(destination);
    if (state == 2) return false;
    if (state == 1 && !files.removeFile(destination)) return false;
    const FileHandle from = files.openForReading(source);
    if (!from.isOpen()) return false;
    const FileHandle to = files.createOrEmpty(destination);
    if (!to.isOpen()) return false;
    std::vector<char> chunk(CopyChunk);
    for (;;) {
        const int64_t count = files.read(from, chunk.data(), chunk.size());
        if (count == 0) return true;
        // A backup cut short must not count as made: the live log is
        // emptied only after a whole copy.
        if (count < 0 || files.write(to, chunk.data(), static_cast<std::size_t>(count)) != count) {
            return false;
        }
    }
}

void LogTargetDefault::pruneOldLogs() {
    const std::u16string stemPath = withoutExtension(filePath);
    const std::u16string folder = folderPart(stemPath);
    const std::u16string stemName = fileNamePart(stemPath);
    if (folder.empty() || stemName.empty()) return;
    const int64_t now = nowSeconds();
    // The date is matched with the space after it, so "2026-1-1" does not
    // also keep the files of the 10th to the 19th.
    const std::u16string yesterday = stemName + u" " + localDateText(now - SecondsPerDay) + u" ";
    const std::u16string today = stemName + u" " + localDateText(now) + u" ";
    const std::u16string current = stemName + extensionOf(filePath);

    // Ordered by day first: dates without leading zeros do not sort by text
    // ("2026-1-10" before "2026-1-9").
    enum Day { Yesterday, Today, Live };
    std::vector<std::pair<Day, std::u16string>> recent;
    for (const std::u16string& name : files.listFolder(folder, stemName + u"*")) {
        if (name == u"." || name == u".." || !startsWith(name, stemName)) continue;
        const std::u16string path = folder + u"/" + name;
        if (startsWith(name, yesterday)) {
            recent.emplace_back(Yesterday, path);
        } else if (startsWith(name, today)) {
            recent.emplace_back(Today, path);
        } else if (name == current) {
            recent.emplace_back(Live, path);
        } else {
            files.removeFile(path);
        }
    }
    std::sort(recent.begin(), recent.end());
    if (recent.size() <= RecentLogsKept) return;
    for (std::size_t i = 0; i < recent.size() - RecentLogsKept; ++i) {
        files.removeFile(recent[i].second);
    }
}

}  // namespace brio
