// Logger: Trellis's own logger. It resolves each call into one record (the
// four context fields, or a scope in place of the fourth, two details, level,
// format and arguments) and hands it to every target registered under
// loggerName; it filters, formats and writes nothing itself. Its fields are
// set while it is built and only read afterwards; any thread may log.
//
// It keeps the registry's list of its targets and looks it up again only
// when a target was registered or removed since (the registry's count of
// changes moved), so a record costs no lookup by name.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "util/mutex.h"
#include "util/thread_annotations.h"

#include "logging/abstract_logger.h"
#include "logging/log_target_registry.h"

namespace brio {

class Logger final : public AbstractLogger {
public:
    explicit Logger(LogTargetRegistry* targets = nullptr) : registry(targets) {}

    void trace(const char* format, ...) override;
    void trace(const char16_t* format, ...) override;
    void debug(const char* format, ...) override;
    void debug(const char16_t* format, ...) override;
    void info(const char* format, ...) override;
    void info(const char16_t* format, ...) override;
    void warn(const char* detail1, const char* format, ...) override;
    void warn(const char16_t* detail1, const char16_t* format, ...) override;
    void error(const char* detail1, const char* format, ...) override;
    void error(const char16_t* detail1, const char16_t* format, ...) override;
    void fatal(const char* detail1, const char* format, ...) override;
    void fatal(const char16_t* detail1, const char16_t* format, ...) override;
    void log(int32_t level, const char* detail1, const char* detail2, const char* format,
             ...) override;
    void log(int32_t level, const char16_t* detail1, const char16_t* detail2,
             const char16_t* format, ...) override;
    void logV(int32_t level, const char* detail1, const char* detail2, const char* format,
              va_list args) override;
    void logV(int32_t level, const char16_t* detail1, const char16_t* detail2,
              const char16_t* format, va_list args) override;
    void traceScoped(const char* scope, const char* format, ...) override;
    void traceScoped(const char16_t* scope, const char16_t* format, ...) override;
    void debugScoped(const char* scope, const char* format, ...) override;
    void debugScoped(const char16_t* scope, const char16_t* format, ...) override;
    void infoScoped(const char* scope, const char* format, ...) override;
    void infoScoped(const char16_t* scope, const char16_t* format, ...) override;
    void warnScoped(const char* scope, const char* detail1, const char* format, ...) override;
    void warnScoped(const char16_t* scope, const char16_t* detail1, const char16_t* format,
                    ...) override;
    void errorScoped(const char* scope, const char* detail1, const char* format, ...) override;
    void errorScoped(const char16_t* scope, const char16_t* detail1, const char16_t* format,
                     ...) override;
    void fatalScoped(const char* scope, const char* detail1, const char* format, ...) override;
    void fatalScoped(const char16_t* scope, const char16_t* detail1, const char16_t* format,
                     ...) override;

    LogTargetRegistry* registry;
    std::u16string context1;
    std::u16string context2;
    std::u16string context3;
    std::u16string context4;
    std::u16string loggerName;

private:
    // The targets of loggerName in `from`, from the kept list while the
    // registry has not changed since it was looked up.
    const LogTargetRegistry::TargetList* targetsIn(const LogTargetRegistry& from);
    const LogTargetRegistry::TargetList* lookUpTargets(const LogTargetRegistry& from);

    template <typename Char>
    void dispatch(int32_t level, const char16_t* fourthField, const Char* detail1,
                  const Char* detail2, const Char* format, va_list args);
    void scoped(int32_t level, const char* scope, const char* detail1, const char* format,
                va_list args);
    void scoped(int32_t level, const char16_t* scope, const char16_t* detail1,
                const char16_t* format, va_list args);

    // The kept lookup: the list, the registry it came from and that
    // registry's count of changes before it. The list is stored first and
    // the count last, so a reader that finds the count current finds a list
    // at least as new; lookups are made one at a time under `lookingUp`.
    static constexpr uint64_t NoLookUp = UINT64_MAX;
    trellis::Mutex lookingUp;
    std::atomic<const LogTargetRegistry::TargetList*> keptTargets{nullptr};
    std::atomic<const LogTargetRegistry*> keptFrom{nullptr};
    std::atomic<uint64_t> keptChangeCount{NoLookUp};
};

}  // namespace brio
