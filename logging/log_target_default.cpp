// LogTargetDefault: the threshold and its marker files, placing and starting
// the log, writing one record under the cross-process lock, the roll check's
// timing, the header block and the line writer.
#include "logging/log_target_default.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>

#include "logging/log_location.h"
#include "logging/log_paths.h"
#include "logging/record_line.h"
#include "logging/record_memory.h"
#include "logging/temp_folder.h"
#include "util/control_escape.h"
#include "util/log_level.h"
#include "util/string_utils.h"
#include "util/utf8_codec.h"
#include "util/wide_format.h"

namespace brio {
namespace {

// Turns a log call into one line at the end of a shared file. A record that passes the threshold
// is formatted into leased memory and built into a line before the cross-process lock is
// requested; under the lock come the roll check, the report of dropped records, a pending header
// and then the write. Set-up runs in the order level, location, start, and leaves behind the open
// handle, the lock and the clock baselines that later records use. The lock also guards the roll
// and header state, so code that passes `lock` as false must already hold it or run during set-up.
static_assert(std::endian::native == std::endian::little,
              "log lines are written as the in-memory UTF-16 units");

using trellis::UniqueFd;
constexpr int32_t Debug = trellis::LogLevel::Debug;
constexpr int32_t Info = trellis::LogLevel::Info;
constexpr int32_t Trace = trellis::LogLevel::Trace;
constexpr int32_t Warn = trellis::LogLevel::Warn;

constexpr int64_t MiB = 1024 * 1024;

constexpr char NoLogReport[] = "Trellis writes no log: ";
constexpr char TemporaryFolderUnnamed[] = "the temporary folder's name is not valid UTF-8";

constexpr std::chrono::milliseconds LockWait{2000};
constexpr std::chrono::milliseconds LockTry{0};
constexpr int64_t FirstLockBackOffMs = 1000;
constexpr int64_t LongestLockBackOffMs = 64000;
constexpr char16_t DroppedRecordsFormat[] = u"Log lock not taken in time. Records dropped: %llu.";
constexpr int64_t RollCheckInterval = 900;  // seconds of record time
// The message buffer of one record; one unit stays for the terminator.
constexpr std::size_t MessageCapacity = 4095;
constexpr std::size_t MessageLimit = MessageCapacity - 1;

std::string nativeText(const std::u16string& path) { return trellis::StringUtils::ToUTF8(path); }

const char16_t* orEmpty(const char16_t* text) { return text != nullptr ? text : u""; }
const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

// The wide message into `message`, cut to what the fixed buffer holds; a
// pair of surrogates is never split.
void wideMessage(const char16_t* format, va_list* args, std::u16string& message) {
    // Without arguments the text is taken whole: neither "%" signs nor the buffer limit apply.
    // Only formatted messages are cut.
    if (args == nullptr) {
        message.assign(orEmpty(format));
        return;
    }
    trellis::formatWideInto(format, *args, message);
    if (message.size() > MessageLimit) {
        message.resize(MessageLimit);
        // A high surrogate in last place has just lost its low half to the cut, so it goes too and
        // the message ends at 4093 units instead of 4094.
        if (trellis::isHighSurrogate(message.back())) message.pop_back();
    }
}

void narrowMessage(const char* format, va_list* args, std::u16string& message) {
    message.clear();
    if (format == nullptr) return;
    if (args == nullptr) {
        trellis::StringUtils::UTF8ToNative(format, message);
        return;
    }
    char buffer[MessageCapacity];
    // The limit counts UTF-8 bytes here, not UTF-16 units: vsnprintf keeps at most 4094 bytes and
    // the terminator. A negative result is a formatting error, and the record is then logged with
    // an empty message.
    if (std::vsnprintf(buffer, sizeof buffer, format, *args) < 0) buffer[0] = '\0';
    trellis::StringUtils::UTF8ToNative(buffer, message);
}

// An empty banner or footer in the update means "keep the stored one", so neither can be cleared
// this way. Entries replace those with the same label and leave the others in place.
void mergeHeader(const LogHeader& update, LogHeader& stored) {
    if (!update.banner.empty()) stored.banner = update.banner;
    if (!update.footer.empty()) stored.footer = update.footer;
    for (const auto& [label, value] : update.entries) stored.entries[label] = value;
}

}  // namespace

LogTargetDefault::LogTargetDefault(LogEnv& logEnv)
    : env(logEnv), roller(logEnv, filePath, fileHandle, wideText) {
    // The body runs after `env` and the base fields are initialised, which setLevel relies on when
    // it looks for marker files.
    setLevel(Info);
}

LogTargetDefault::~LogTargetDefault() { stop(); }

// Looks for four marker files and stops at the first that exists: this log's trace, this log's
// debug, the shared trace, the shared debug. The requested level is stored first, so it stands
// whenever no marker is found or a marker path cannot be built.
void LogTargetDefault::setLevel(int32_t requested) {
    threshold = requested;
    std::u16string folder;
    std::u16string traceName;
    std::u16string marker;
    // The marker takes its name from the current `fileName`: "BRIO.log" leads to "BRIO.trace" in
    // the temporary folder. A later change of `fileName` has no effect on the threshold until
    // setLevel runs again.
    if (!temporaryFolder(env, folder) || !replaceExtension(fileName, u".trace", traceName) ||
        !joinPath(folder, traceName, marker)) {
        return;
    }
    const auto exists = [this](const std::u16string& path) { return env.inspect(path).exists; };
    if (exists(marker)) {
        threshold = Trace;
        return;
    }
    std::u16string debugMarker;
    if (replaceExtension(marker, u".debug", debugMarker) && exists(debugMarker)) {
        // The minimum keeps a request that is already below Debug; a debug marker can lower the
        // threshold but not raise it. A trace marker, in contrast, sets Trace whatever was
        // requested.
        threshold = std::min(requested, Debug);
        return;
    }
    std::u16string shared;
    if (!replaceFileName(marker, u"dpx.trace", shared)) return;
    if (exists(shared)) {
        threshold = Trace;
        return;
    }
    if (replaceFileName(marker, u"dpx.debug", shared) && exists(shared)) {
        threshold = std::min(requested, Debug);
    }
}

void LogTargetDefault::setLogLocation() {
    std::u16string folder;
    if (!roller.placeLogFolder(folder)) {
        // noteProblem returns false, so this one assignment keeps the reason for the later report
        // and switches file logging off, which makes startLogFile give up at once.
        fileLoggingOn = noteProblem(TemporaryFolderUnnamed);
        return;
    }
    filePath = folder;
    std::u16string logPath;
    if (!joinPath(filePath, kLogFileName, logPath)) {
        fileLoggingOn = noteProblem("no log file can be named in " + nativeText(filePath));
        return;
    }
    filePath = logPath;
    fileHandle = UniqueFd();
    fileName = fileNamePart(filePath);
    // A target already running needs the new file in its lasting handle. Before start, a local
    // probe is enough, and it is released on return; start then opens the handle that stays.
    if (started) {
        fileLoggingOn = openLogFileGuarded(fileHandle);
        return;
    }
    // Creates the file, with its byte-order mark, when it is missing.
    UniqueFd probe;
    fileLoggingOn = openLogFileGuarded(probe);
}

bool LogTargetDefault::openLogFile(UniqueFd& handle) { return roller.openLogFile(handle); }

// Success means that the file is open, not that records will be written: with a file but no lock
// this returns true, yet the problem is reported and records that ask for the lock are dropped.
bool LogTargetDefault::start() {
    const bool ready = startLogFile();
    if (!ready || mutex == nullptr) reportNoLog();
    return ready;
}

bool LogTargetDefault::startLogFile() {
    if (!fileLoggingOn) return false;
    // An empty path means that setLogLocation has not placed the log. The file then goes straight
    // into the temporary folder under the current `fileName`.
    if (filePath.empty()) {
        std::u16string folder;
        if (!temporaryFolder(env, folder)) return noteProblem(TemporaryFolderUnnamed);
        if (!env.isFolder(folder) && !env.createFolder(folder)) {
            return noteProblem("cannot create " + nativeText(folder));
        }
        if (!joinPath(folder, fileName, filePath)) {
            return noteProblem("no log file can be named in " + nativeText(folder));
        }
    }
    if (!fileHandle.valid() && !openLogFileGuarded(fileHandle)) return false;
    // Does nothing when openLogFileGuarded has already obtained the lock. It matters when the
    // handle was valid beforehand and that call was skipped.
    openLock();
    // Equal baselines make the elapsed time zero, so the first check due by time comes after 900
    // seconds of record time, not on the first record.
    lastRollCheck = lastRecordTime = env.nowSeconds();
    if (enabled && mutex != nullptr) {
        // Without the lock the roll check waits for a later one.
        const std::chrono::milliseconds wait = lockWaitNow();
        const CrossProcessLock held(*mutex, wait);
        noteLockWait(held.ownsLock(), wait);
        if (held.ownsLock()) checkRoll();
    } else {
        // Nothing in this class sets `enabled` back to true, so a target that starts without a
        // lock keeps dropping locked records even after stop and another start.
        enabled = false;
    }
    started = true;
    return true;
}

bool LogTargetDefault::stop() {
    fileHandle = UniqueFd();
    mutex.reset();
    started = false;
    return true;
}

// The lock file lives beside the log, so it is never made through a link or
// in a folder of another user.
void LogTargetDefault::openLock() {
    if (mutex != nullptr) return;
    std::u16string culprit;
    if (roller.reparseState(filePath, culprit) == 2) {
        noteProblem("no log lock: " + roller.refusedFolderText(culprit));
        return;
    }
    std::string why;
    mutex = env.openLock(filePath, why);
    if (mutex == nullptr) noteProblem(why);
}

// The constant false lets callers record a reason and fail in one expression. Only the latest
// reason is kept.
bool LogTargetDefault::noteProblem(const std::string& text) {
    noLogProblem = text;
    return false;
}

void LogTargetDefault::reportNoLog() {
    if (noLogReported) return;
    noLogReported = true;
    // A missing lock reports its own reason even though the file opened, since openLock notes it.
    // The general text is used only when no reason was recorded.
    const std::string text =
        NoLogReport + (noLogProblem.empty() ? "the log file cannot be opened" : noLogProblem);
    env.tellOperator(
        trellis::fromUtf16Units(trellis::controlEscaped(trellis::toUtf16(text.c_str()),
                                                        trellis::EscapeMode::ControlsOnly)));
}

// The lock is sought before the file is opened, because opening may create the file and other
// processes may be doing the same. `held` releases it on return, after the open has finished.
bool LogTargetDefault::openLogFileGuarded(UniqueFd& handle) {
    openLock();
    if (mutex == nullptr) return openFileNoting(handle);
    // Without the lock (another process kept it too long) the file is still
    // opened; the wait's failure starts the back-off.
    const std::chrono::milliseconds wait = lockWaitNow();
    const CrossProcessLock held(*mutex, wait);
    noteLockWait(held.ownsLock(), wait);
    return openFileNoting(handle);
}

bool LogTargetDefault::openFileNoting(UniqueFd& handle) {
    return openLogFile(handle) || noteProblem(roller.problem());
}

// The clock is read only while a back-off runs.
std::chrono::milliseconds LogTargetDefault::lockWaitNow() {
    // Callers must hand the value returned here to noteLockWait, which tells a full wait from a
    // mere try by comparing it with LockTry.
    if (failedLockWaits.load(std::memory_order_relaxed) == 0) return LockWait;
    return env.nowMilliseconds() >= nextFullLockWait.load(std::memory_order_relaxed) ? LockWait
                                                                                     : LockTry;
}

void LogTargetDefault::noteLockWait(bool held, std::chrono::milliseconds waited) {
    if (held) {
        // The load first spares a store on the shared counter for each record in the usual case
        // where no wait has failed.
        if (failedLockWaits.load(std::memory_order_relaxed) != 0) {
            failedLockWaits.store(0, std::memory_order_relaxed);
        }
        return;
    }
    if (waited == LockTry) return;  // a try within the back-off leaves it as it is
    const int failures = failedLockWaits.fetch_add(1, std::memory_order_relaxed) + 1;
    // fetch_add yields the old count, hence the + 1 above. The first failure gives 0 doublings and
    // 1000 ms, the third 2 and 4000 ms, the seventh 6 and 64000 ms. Capping the doublings keeps
    // the shift in range however long the failures go on.
    const int doublings = std::min(failures - 1, 6);
    const int64_t backOff = std::min(FirstLockBackOffMs << doublings, LongestLockBackOffMs);
    nextFullLockWait.store(env.nowMilliseconds() + backOff, std::memory_order_relaxed);
}

// Unlocked calls pass even when the target is disabled, as their caller answers for exclusion. A
// locked call that finds no mutex also disables the target, so writeMessage can dereference
// `mutex` without a test.
bool LogTargetDefault::lockedOut(bool lock) {
    if (!lock) return false;
    if (mutex == nullptr || !enabled) {
        enabled = false;
        return true;
    }
    return false;
}

bool LogTargetDefault::writeRecord(int32_t level, const char16_t* context1,
                                   const char16_t* context2, const char16_t* context3,
                                   const char16_t* context4, const char* detail1,
                                   const char* detail2, const char* format, va_list* args,
                                   uint64_t recordTimeMs, bool lock) {
    // True is returned for filtered, dropped and failed records alike, so the result does not tell
    // whether a line reached the file.
    if (level < threshold || lockedOut(lock)) return true;
    try {
        const RecordMemory::Lease memory;
        narrowMessage(format, args, memory->message);
        // Record holds bare pointers, so these strings and the lease must outlive the writeMessage
        // call. That is why they are locals of this block and not temporaries.
        std::u16string wideDetail1;
        std::u16string wideDetail2;
        trellis::StringUtils::UTF8ToNative(orEmpty(detail1), wideDetail1);
        trellis::StringUtils::UTF8ToNative(orEmpty(detail2), wideDetail2);
        const Record record{level,
                            {context1, context2, context3, context4},
                            wideDetail1.c_str(),
                            wideDetail2.c_str(),
                            &memory->message,
                            recordTimeMs};
        writeMessage(record, memory->line, lock);
    } catch (...) {
        // Out of memory: the record is lost, as a failed write would lose it.
    }
    return true;
}

bool LogTargetDefault::writeRecord(int32_t level, const char16_t* context1,
                                   const char16_t* context2, const char16_t* context3,
                                   const char16_t* context4, const char16_t* detail1,
                                   const char16_t* detail2, const char16_t* format, va_list* args,
                                   uint64_t recordTimeMs, bool lock) {
    if (level < threshold || lockedOut(lock)) return true;
    try {
        const RecordMemory::Lease memory;
        // From here the path is the same as for narrow text, except that the details need no
        // conversion and are passed on directly, with null turned into "".
        wideMessage(format, args, memory->message);
        const Record record{level,
                            {context1, context2, context3, context4},
                            orEmpty(detail1),
                            orEmpty(detail2),
                            &memory->message,
                            recordTimeMs};
        writeMessage(record, memory->line, lock);
    } catch (...) {
        // Out of memory: the record is lost, as a failed write would lose it.
    }
    return true;
}

// The line is built before the lock is taken, so other writers (threads and
// processes) wait only for the roll check, a pending header and one write.
void LogTargetDefault::writeMessage(const Record& record, trellis::UnitBuffer& line, bool lock) {
    const int64_t seconds = buildLine(record, line);
    if (!lock) {
        writeLocked(record, seconds, line);
        return;
    }
    const std::chrono::milliseconds wait = lockWaitNow();
    const CrossProcessLock held(*mutex, wait);
    noteLockWait(held.ownsLock(), wait);
    // The record is given up rather than written without the lock. Its count is added outside the
    // lock, which is why droppedRecords is atomic.
    if (!held.ownsLock()) {
        droppedRecords.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // The baseline moves only after a successful check, so a failed one is tried again on the next
    // record. Rolling comes before the two writes below so that the drop report and the record
    // land in the new file.
    if (rollCheckDue() && checkRoll()) lastRollCheck = lastRecordTime;
    reportDroppedRecords(record);
    writeLocked(record, seconds, line);
}

// One WARN record with the record's contexts, before the record itself.
void LogTargetDefault::reportDroppedRecords(const Record& record) {
    if (droppedRecords.load(std::memory_order_relaxed) == 0) return;
    // Other threads may add to the count while this one holds the lock. The exchange takes and
    // clears it in one step, so a drop that happens just afterwards is kept for the next report.
    const uint64_t dropped = droppedRecords.exchange(0, std::memory_order_relaxed);
    if (dropped == 0) return;
    const std::u16string message =
        trellis::formatWideArgs(DroppedRecordsFormat, static_cast<unsigned long long>(dropped));
    const Record report{
        Warn,     {record.contexts[0], record.contexts[1], record.contexts[2], record.contexts[3]},
        u"",      u"",
        &message, 0};
    // The caller's line is already built and still waiting to be written, so the report needs a
    // buffer of its own.
    trellis::UnitBuffer line;
    const int64_t seconds = buildLine(report, line);
    writeLocked(report, seconds, line);
}

int64_t LogTargetDefault::buildLine(const Record& record, trellis::UnitBuffer& line) const {
    RecordLineInput input;
    input.recordTimeMs = record.recordTimeMs;
    input.level = record.level;
    std::copy(std::begin(record.contexts), std::end(record.contexts), input.fields);
    // Slots 0 to 3 hold the contexts copied above, and the details follow them. The returned time
    // in seconds becomes lastRecordTime once the line's turn to be written comes.
    input.fields[4] = record.detail1;
    input.fields[5] = record.detail2;
    input.message = record.message;
    input.threadId = currentThreadId();
    return writeRecordLine(env, input, separator, secretKeys, line);
}

// A lower threshold lets more records through, so it gets a larger file. Only exact matches count:
// a threshold between Trace and Debug, or above Debug, gets 10 MiB.
int64_t LogTargetDefault::sizeLimit() const {
    if (threshold == Trace) return 50 * MiB;
    if (threshold == Debug) return 20 * MiB;
    return 10 * MiB;
}

// The time test compares the previous line's time with the last check, as
// the record's own line is not written yet.
bool LogTargetDefault::rollCheckDue() const {
    return lastRecordTime - lastRollCheck >= RollCheckInterval ||
           bytesSinceRollCheck >= sizeLimit();
}

bool LogTargetDefault::checkRoll() {
    bool rolled = false;
    const bool checked = roller.checkRoll(sizeLimit(), rolled);
    // The two results are separate: a roll whose reopen failed still owes the new file a header,
    // while the byte count stays as it was so that a check due by size remains due.
    if (rolled) headerPending = true;
    if (checked) bytesSinceRollCheck = 0;
    return checked;
}

void LogTargetDefault::writeLocked(const Record& record, int64_t seconds,
                                   trellis::UnitBuffer& line) {
    if (headerPending) {
        // Passes false because the lock is held at this point. The header's records come back
        // through writeRecord and take a second lease while the caller's is still in use, so
        // leases must be able to nest.
        writeHeader(Info, record.contexts[0], record.contexts[1], record.contexts[2],
                    record.contexts[3], nullptr, false);
    }
    // Set after the header, whose records carry the current time, so the next roll check measures
    // from this record's own time.
    lastRecordTime = seconds;
    if (wideText) {
        writeUnits(line);
        return;
    }
    std::string bytes = trellis::StringUtils::ToUTF8(std::u16string(line.text()));
    writeBytes(bytes);
}

void LogTargetDefault::writeHeader(int32_t level, const char16_t* context1,
                                   const char16_t* context2, const char16_t* context3,
                                   const char16_t* context4, const LogHeader* given, bool lock) {
    // Must be cleared before anything is written: each header record passes through writeLocked,
    // which would otherwise call writeHeader again without end.
    headerPending = false;
    const LogHeader* chosen = &header;
    // With updateFlag the given header is merged into the stored one and the merged result is
    // written. Without it the given header is written alone and the stored one stays unchanged.
    if (given != nullptr && given->updateFlag) {
        mergeHeader(*given, header);
    } else if (given != nullptr) {
        chosen = given;
    }
    // The copy keeps the loop below independent of `header`, which another call may merge into
    // between records when each takes the lock by itself.
    const LogHeader block = *chosen;
    // The text goes in as the format with no arguments: written as it stands.
    const auto writeAsRecord = [&](const std::u16string& text) {
        writeRecord(level, context1, context2, context3, context4, u"", u"", text.c_str(), nullptr,
                    0, lock);
    };
    if (!block.banner.empty()) writeAsRecord(block.banner);
    for (const auto& [label, value] : block.entries) writeAsRecord(label + value);
    if (!block.footer.empty()) writeAsRecord(block.footer);
}

bool LogTargetDefault::writeLine(const char* text) {
    if (text == nullptr) return false;
    std::string line(text);
    return writeBytes(line);
}

bool LogTargetDefault::writeLine(const char16_t* text) {
    if (text == nullptr) return false;
    const std::u16string_view units(text);
    trellis::UnitBuffer line;
    // Room for the line end is reserved here but left out of setSize, because writeUnits puts CR
    // LF right behind the counted units.
    std::copy(units.begin(), units.end(), line.prepare(units.size() + kRecordLineSpare));
    line.setSize(units.size());
    return writeUnits(line);
}

// CR LF goes into the room the line leaves after it, so the line and its end
// are one write.
bool LogTargetDefault::writeUnits(trellis::UnitBuffer& line) {
    char16_t* const end = line.data() + line.size();
    end[0] = u'\r';
    end[1] = u'\n';
    return writeAtEnd(line.data(), (line.size() + kRecordLineSpare) * sizeof(char16_t));
}

bool LogTargetDefault::writeBytes(std::string& line) {
    line.append("\r\n");
    return writeAtEnd(line.data(), line.size());
}

// With O_APPEND the write itself goes to the end; the file position after a
// short write tells where the line began.
bool LogTargetDefault::writeAtEnd(const void* data, std::size_t size) {
    if (!fileHandle.valid()) return false;
    const int64_t written = env.write(fileHandle, data, size);
    if (written == static_cast<int64_t>(size)) {
        // Only complete lines count towards the size test; bytes of a partial write do not.
        bytesSinceRollCheck += written;
        return true;
    }
    // Cut the partial line back, unless someone else has written since.
    int64_t position = -1;
    int64_t fileSize = -1;
    // Say the file had 1000 bytes and 30 of 80 were written: position and size are both 1030, and
    // the file is cut back to 1000. If another writer has added 50 bytes, the size is 1080 and
    // nothing is cut, as that would remove those bytes. A write that failed outright leaves
    // nothing to undo.
    if (written > 0 && env.position(fileHandle, position) && env.sizeOf(fileHandle, fileSize) &&
        fileSize == position) {
        env.truncateTo(fileHandle, position - written);
    }
    return false;
}

}  // namespace brio
