// LogTargetBase: the abstract log target that the logger hands each record
// to, with the fields every target shares. LogTargetDefault (the log file) is
// the one implementation. The fields are set while the target is built and
// started; afterwards they change only under the target's own lock.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

#include "logging/log_header.h"
#include "logging/record_line.h"
#include "util/unique_fd.h"

namespace brio {

class LogTargetBase {
public:
    LogTargetBase(const LogTargetBase&) = delete;
    LogTargetBase& operator=(const LogTargetBase&) = delete;

    // Slot 0: opens (creating when missing) the log file at filePath into
    // `handle`.
    virtual bool openLogFile(trellis::UniqueFd& handle) = 0;
    // Slot 1.
    virtual ~LogTargetBase();
    // Slot 2: prepares the file and the lock; false when nothing can be logged.
    virtual bool start() = 0;
    // Slot 3: closes the file and the lock.
    virtual bool stop() = 0;
    // Slots 4 and 5: one record. `args` null: `format` is the message as it
    // stands. `recordTimeMs` 0 means now. With `lock` the cross-process lock
    // is taken around the write.
    virtual bool writeRecord(int32_t level, const char16_t* context1, const char16_t* context2,
                             const char16_t* context3, const char16_t* context4,
                             const char* detail1, const char* detail2, const char* format,
                             va_list* args, uint64_t recordTimeMs, bool lock) = 0;
    virtual bool writeRecord(int32_t level, const char16_t* context1, const char16_t* context2,
                             const char16_t* context3, const char16_t* context4,
                             const char16_t* detail1, const char16_t* detail2,
                             const char16_t* format, va_list* args, uint64_t recordTimeMs,
                             bool lock) = 0;
    // Slot 6: the header block as records; `header` null writes the stored one.
    virtual void writeHeader(int32_t level, const char16_t* context1, const char16_t* context2,
                             const char16_t* context3, const char16_t* context4,
                             const LogHeader* header, bool lock) = 0;

    const std::u16string& targetName() const { return name; }
    const std::u16string& logFileName() const { return fileName; }
    const std::u16string& logFilePath() const { return filePath; }
    int32_t levelThreshold() const { return threshold; }
    bool isFileLoggingOn() const { return fileLoggingOn; }
    bool isStarted() const { return started; }

protected:
    LogTargetBase() = default;

    std::u16string name;
    std::u16string separator = kRecordSeparator;
    std::u16string fileName = u"BRIO.log";
    std::u16string filePath;
    int32_t threshold = 30;
    trellis::UniqueFd fileHandle;
    bool fileLoggingOn = true;
    bool started = false;
    int32_t wideText = 1;
};

}  // namespace brio
