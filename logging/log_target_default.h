// LogTargetDefault: the log file target, the record writer. It writes each
// record as one UTF-16 line at the end of "trellis.log" in the temporary
// folder's "Tessera/VTS", shared with the user's other processes under a
// cross-process lock: the threshold and its marker files, the roll check's
// timing, the header after a roll and the line writer. The file's life on
// disk (location, byte-order mark, roll, dated names, pruning) is its
// LogFileRoller's; the operations of that name here hand on to it.
//
// A wait for the lock is bounded to 2 seconds. One that fails drops its
// record and starts a back-off (1 s, doubling up to a minute) during which
// the next records only try the lock, so a lock that stays taken costs one
// bounded wait per back-off, not one per record; the first record that gets
// the lock again is preceded by one WARN record that says how many were
// dropped: "Log lock not taken in time. Records dropped: N." A lock file
// found cut short (or overwritten) costs the record that finds it one more
// bounded wait, in which it is replaced (CrossProcessMutex); a try within
// the back-off does not wait for that.
//
// Threads: the set-up operations (constructor, setName, the key list, the
// stored header, setLevel, setLogLocation, start) run before the target is
// registered, on one thread. After that, writeRecord may run on any thread:
// `threshold`, `separator` and `secretKeys` are only read; `enabled` and the
// back-off's counters are atomic; header, headerPending, lastRollCheck,
// lastRecordTime, bytesSinceRollCheck and fileHandle change only while the
// cross-process lock (which also excludes this process's other threads) is
// held.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "logging/log_env.h"
#include "logging/log_file_roller.h"
#include "logging/log_header.h"
#include "logging/log_target_base.h"
#include "util/text_buffer.h"

namespace brio {

class LogTargetDefault final : public LogTargetBase {
public:
    // Calls setLevel(30) while fileName is still "BRIO.log".
    explicit LogTargetDefault(LogEnv& env = systemLogEnv());
    ~LogTargetDefault() override;

    bool openLogFile(trellis::UniqueFd& handle) override;
    bool start() override;
    bool stop() override;
    bool writeRecord(int32_t level, const char16_t* context1, const char16_t* context2,
                     const char16_t* context3, const char16_t* context4, const char* detail1,
                     const char* detail2, const char* format, va_list* args, uint64_t recordTimeMs,
                     bool lock) override;
    bool writeRecord(int32_t level, const char16_t* context1, const char16_t* context2,
                     const char16_t* context3, const char16_t* context4, const char16_t* detail1,
                     const char16_t* detail2, const char16_t* format, va_list* args,
                     uint64_t recordTimeMs, bool lock) override;
    void writeHeader(int32_t level, const char16_t* context1, const char16_t* context2,
                     const char16_t* context3, const char16_t* context4, const LogHeader* header,
                     bool lock) override;
    // Slots 7 and 8: the text and CR LF as one write at the end of the file
    // (the file is open for appending), so no other writer's bytes fall
    // between a line and its end. A short write is cut back, so no part of
    // the line remains. True when the whole line was written.
    virtual bool writeLine(const char* text);
    virtual bool writeLine(const char16_t* text);

    // Sets the threshold; marker files in the temporary folder may lower it.
    void setLevel(int32_t requested);
    // Places the log at <temporary folder>Tessera/VTS/trellis.log and makes
    // sure the file exists; fileLoggingOn tells whether that worked.
    void setLogLocation();
    // When start finds that no log can be written (the file cannot be
    // opened, or the lock cannot be had), the target says so once, on
    // standard error through the env: "Trellis writes no log: " and the
    // path and reason, with control characters escaped as in the log.
    // Size test (the limit set by the threshold) and roll; a roll makes the
    // header pending. False when the size could not be read or the reopen
    // after a roll failed. Needs the lock (or set-up). A record runs it when
    // 900 s of record time have passed since the last one that succeeded,
    // or when the bytes this target has written since then reach the limit.
    bool checkRoll();
    // The roller's operations (log_file_roller.h).
    void pruneOldLogs() { roller.pruneOldLogs(); }
    void setAsideLogFile() { roller.setAsideLogFile(); }
    std::u16string rolledFileName(const std::u16string& path) {
        return roller.rolledFileName(path);
    }
    bool copyLogFile(const std::u16string& source, const std::u16string& destination) {
        return roller.copyLogFile(source, destination);
    }
    int reparseState(const std::u16string& path) { return roller.reparseState(path); }

    // Set-up steps.
    void setName(const std::u16string& targetName) { name = targetName; }
    std::vector<std::u16string>& secretKeyList() { return secretKeys; }
    LogHeader& storedHeader() { return header; }
    void setHeaderPending(bool pending) { headerPending = pending; }

    // False once the target found that no lock can be had (records are then
    // dropped for good); a lock that is only taken by others leaves it true.
    bool isEnabled() const { return enabled.load(std::memory_order_relaxed); }
    // Records lost to lock waits that failed, not yet reported in the log.
    uint64_t droppedRecordCount() const { return droppedRecords.load(std::memory_order_relaxed); }
    bool isHeaderPending() const { return headerPending; }

private:
    struct Record {
        int32_t level;
        const char16_t* contexts[4];
        const char16_t* detail1;
        const char16_t* detail2;
        const std::u16string* message;
        uint64_t recordTimeMs;
    };

    bool lockedOut(bool lock);
    std::chrono::milliseconds lockWaitNow();
    void noteLockWait(bool held, std::chrono::milliseconds waited);
    void writeMessage(const Record& record, trellis::UnitBuffer& line, bool lock);
    void reportDroppedRecords(const Record& record);
    int64_t buildLine(const Record& record, trellis::UnitBuffer& line) const;
    void writeLocked(const Record& record, int64_t seconds, trellis::UnitBuffer& line);
    // The line and CR LF, in the room kRecordLineSpare after it.
    bool writeUnits(trellis::UnitBuffer& line);
    bool writeBytes(std::string& line);
    bool writeAtEnd(const void* data, std::size_t size);
    bool rollCheckDue() const;
    void openLock();
    bool openLogFileGuarded(trellis::UniqueFd& handle);
    bool startLogFile();
    bool openFileNoting(trellis::UniqueFd& handle);
    bool noteProblem(const std::string& text);
    void reportNoLog();
    int64_t sizeLimit() const;

    LogEnv& env;
    LogFileRoller roller;

    std::unique_ptr<LogLock> mutex;  // null: no lock could be had
    LogHeader header;
    bool headerPending = false;
    std::atomic<bool> enabled{true};
    std::atomic<int> failedLockWaits{0};       // full waits failed in a row
    std::atomic<int64_t> nextFullLockWait{0};  // env clock, ms; before it only a try
    std::atomic<uint64_t> droppedRecords{0};
    int64_t lastRollCheck = 0;
    int64_t lastRecordTime = 0;
    int64_t bytesSinceRollCheck = 0;  // by this target, since the last check that succeeded
    std::vector<std::u16string> secretKeys;
    std::string noLogProblem;  // why the log or its lock cannot be had (set-up)
    bool noLogReported = false;
};

}  // namespace brio
