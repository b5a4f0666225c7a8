// Logger: Trellis's own logger. It resolves each call into one record (the
// four context fields, or a scope in place of the fourth, two details, level,
// format and arguments) and hands it to every target registered under
// loggerName; it filters, formats and writes nothing itself. Its fields are
// set while it is built and only read afterwards; any thread may log.
#pragma once

#include <string>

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
    template <typename Char>
    void dispatch(int32_t level, const char16_t* fourthField, const Char* detail1,
                  const Char* detail2, const Char* format, va_list args);
    void scoped(int32_t level, const char* scope, const char* detail1, const char* format,
                va_list args);
    void scoped(int32_t level, const char16_t* scope, const char16_t* detail1,
                const char16_t* format, va_list args);
};

}  // namespace brio
