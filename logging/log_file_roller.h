// LogFileRoller: the life of the log file on disk, for LogTargetDefault. Where
// the log lives (its folder below the temporary folder, made without passing
// through a symbolic link or a folder of another user), opening it with the
// byte-order-mark test, setting aside a file without the mark, the size test
// and the roll with its dated copy, and the pruning of old rolled files. It
// works on its target's path and descriptor, named at construction, through
// a LogEnv. The target calls it during set-up or while it holds the
// cross-process lock; it takes no lock of its own.
#pragma once

#include <cstdint>
#include <string>

#include "logging/log_env.h"
#include "util/unique_fd.h"

namespace brio {

class LogFileRoller {
public:
    // `filePath`, `fileHandle` and `wideText` are the target's fields; they
    // must outlive the roller.
    LogFileRoller(LogEnv& env, const std::u16string& filePath, trellis::UniqueFd& fileHandle,
                  const int32_t& wideText);
    LogFileRoller(const LogFileRoller&) = delete;
    LogFileRoller& operator=(const LogFileRoller&) = delete;

    // "<temporary folder>Tessera/VTS" into `folder`, its missing folders
    // created (mode 0700) unless a link or a foreign folder is on the way.
    // False, `folder` untouched, when the temporary folder cannot be read.
    bool placeLogFolder(std::u16string& folder);

    // Opens the file at the path for appending into `handle`, creating it
    // with its byte-order mark when missing. A file without the UTF-16 mark
    // is set aside first. False when a link refuses it or it cannot be made;
    // a file made whose mark cannot be written (a full disk) is removed.
    bool openLogFile(trellis::UniqueFd& handle);

    // The size test against `sizeLimit` and, when it is reached, the roll:
    // the target's descriptor is closed, the file copied to its dated name,
    // emptied and reopened, and old rolled files pruned unless the folder's
    // "dpx.trace" says "keeplogs". `rolled` tells whether a roll began.
    // False when the size could not be read or the reopen failed.
    bool checkRoll(int64_t sizeLimit, bool& rolled);

    // Deletes rolled files older than yesterday and all but the two latest
    // of today and yesterday.
    void pruneOldLogs();
    // Moves the log file to its dated name, unless that name is taken or a
    // link is on the way.
    void setAsideLogFile();
    // "<stem> yyyy-M-d HH-mm-ss<extension>" in local time, now.
    std::u16string rolledFileName(const std::u16string& path);
    // A whole copy or false, never a copy cut short at the destination; a
    // link or file at the destination is replaced, a linked folder above it
    // refuses.
    bool copyLogFile(const std::u16string& source, const std::u16string& destination);
    // 0: no link; 1: the path itself is a symbolic link; 2: a folder above it
    // is a link, or a folder below the temporary folder belongs to another
    // user. The second form names that path or folder in `culprit`.
    int reparseState(const std::u16string& path);
    int reparseState(const std::u16string& path, std::u16string& culprit);
    // "<folder> is a symbolic link" or "<folder> belongs to another user".
    std::string refusedFolderText(const std::u16string& folder);

    // Why the last openLogFile failed, naming the path and the reason
    // ("cannot create /p/trellis.log: No space left on device").
    const std::string& problem() const { return lastProblem; }

private:
    void createLogFolder(const std::u16string& folder);
    bool isForeignFolder(const std::u16string& folder);
    // The log's first two bytes; false when it cannot be opened.
    bool readLogHead(unsigned char (&head)[2]);
    bool startsWithByteOrderMark();
    bool noteProblem(const std::string& text);
    std::string openProblem(const std::u16string& path, int error);
    bool copyWhole(const trellis::UniqueFd& from, const trellis::UniqueFd& to);
    void emptyInPlace();
    bool markerSaysKeepLogs(const std::u16string& marker);

    LogEnv& env;
    const std::u16string& filePath;
    trellis::UniqueFd& fileHandle;
    const int32_t& wideText;
    std::string lastProblem;
};

}  // namespace brio
