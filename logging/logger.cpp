// Logger: the front ends gather their arguments and call logV of their width
// through the interface; logV and the scoped operations dispatch one record.
// Each target gets its own copy of the argument list.
#include "logging/logger.h"

#include "util/log_level.h"
#include "util/string_utils.h"

namespace brio {
namespace {

// Turns each logging call into one record and hands it to the registered targets. The plain calls
// check the format, turn null details into empty text and go through logV; the scoped ones go
// through scoped, which puts the scope in the place of context4. Both ways end in dispatch, which
// gets the target list from targetsIn and passes the record to each target in turn. Between calls
// the list is kept in atomics, and lookUpTargets renews it under a mutex. A null format, a missing
// registry or a name without targets drops the record silently.
constexpr int32_t Trace = trellis::LogLevel::Trace;
constexpr int32_t Debug = trellis::LogLevel::Debug;
constexpr int32_t Info = trellis::LogLevel::Info;
constexpr int32_t Warn = trellis::LogLevel::Warn;
constexpr int32_t Error = trellis::LogLevel::Error;
constexpr int32_t Fatal = trellis::LogLevel::Fatal;

// Gives the targets a valid pointer for a detail the caller left null. The scoped calls do not use
// it: they refuse a null detail1.
const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }
const char16_t* orEmpty(const char16_t* text) { return text != nullptr ? text : u""; }

}  // namespace

// Logs through the interface, as every front end must; `format` was checked.
#define BRIO_FORWARD_TO_LOGV(level, detail1, detail2, format) \
    do {                                                      \
        va_list args;                                         \
        va_start(args, format);                               \
        AbstractLogger& logger = *this;                       \
        logger.logV(level, detail1, detail2, format, args);   \
        va_end(args);                                         \
    } while (false)

// A macro and not a function, because va_start must stand in the variadic function itself and name
// its last fixed parameter, here format. It bypasses logV, which has no parameter for a scope and
// would send context4 instead.
#define BRIO_SCOPED(level, scope, detail1, format)   \
    do {                                             \
        va_list args;                                \
        va_start(args, format);                      \
        scoped(level, scope, detail1, format, args); \
        va_end(args);                                \
    } while (false)

// The null test comes before the argument list is opened, so a dropped call has nothing to end.
// Trace, debug and info carry no details and send both as empty text.
void Logger::trace(const char* format, ...) {
    if (format != nullptr) BRIO_FORWARD_TO_LOGV(Trace, "", "", format);
}
void Logger::trace(const char16_t* format, ...) {
    if (format != nullptr) BRIO_FORWARD_TO_LOGV(Trace, u"", u"", format);
}
void Logger::debug(const char* format, ...) {
    if (format != nullptr) BRIO_FORWARD_TO_LOGV(Debug, "", "", format);
}
void Logger::debug(const char16_t* format, ...) {
    if (format != nullptr) BRIO_FORWARD_TO_LOGV(Debug, u"", u"", format);
}
void Logger::info(const char* format, ...) {
    if (format != nullptr) BRIO_FORWARD_TO_LOGV(Info, "", "", format);
}
void Logger::info(const char16_t* format, ...) {
    if (format != nullptr) BRIO_FORWARD_TO_LOGV(Info, u"", u"", format);
}
// Warn, error and fatal take one detail from the caller; the second goes out empty.
void Logger::warn(const char* detail1, const char* format, ...) {
    if (format != nullptr) BRIO_FORWARD_TO_LOGV(Warn, orEmpty(detail1), "", format);
}
void Logger::warn(const char16_t* detail1, const char16_t* format, ...) {
    if (format != nullptr) BRIO_FORWARD_TO_LOGV(Warn, orEmpty(detail1), u"", format);
}
void Logger::error(const char* detail1, const char* format, ...) {
    if (format != nullptr) BRIO_FORWARD_TO_LOGV(Error, orEmpty(detail1), "", format);
}
void Logger::error(const char16_t* detail1, const char16_t* format, ...) {
    if (format != nullptr) BRIO_FORWARD_TO_LOGV(Error, orEmpty(detail1), u"", format);
}
void Logger::fatal(const char* detail1, const char* format, ...) {
    if (format != nullptr) BRIO_FORWARD_TO_LOGV(Fatal, orEmpty(detail1), "", format);
}
void Logger::fatal(const char16_t* detail1, const char16_t* format, ...) {
    if (format != nullptr) BRIO_FORWARD_TO_LOGV(Fatal, orEmpty(detail1), u"", format);
}
// The level is passed on as given, with no range check; a caller who needs both details uses this
// call or logV.
void Logger::log(int32_t level, const char* detail1, const char* detail2, const char* format, ...) {
    if (format != nullptr) BRIO_FORWARD_TO_LOGV(level, orEmpty(detail1), orEmpty(detail2), format);
}
void Logger::log(int32_t level, const char16_t* detail1, const char16_t* detail2,
                 const char16_t* format, ...) {
    if (format != nullptr) BRIO_FORWARD_TO_LOGV(level, orEmpty(detail1), orEmpty(detail2), format);
}

// Can be called directly with a caller's own list, so the null tests are made again here. The list
// stays the caller's: dispatch only copies from it, and va_end is left to whoever called va_start.
void Logger::logV(int32_t level, const char* detail1, const char* detail2, const char* format,
                  va_list args) {
    if (format == nullptr) return;
    // The fourth field is UTF-16 in the narrow call too; only the details and the format have the
    // width of the call.
    dispatch(level, context4.c_str(), orEmpty(detail1), orEmpty(detail2), format, args);
}

void Logger::logV(int32_t level, const char16_t* detail1, const char16_t* detail2,
                  const char16_t* format, va_list args) {
    if (format == nullptr) return;
    dispatch(level, context4.c_str(), orEmpty(detail1), orEmpty(detail2), format, args);
}

// A null scope drops the record and does not fall back to context4. An empty scope is accepted and
// goes out as an empty fourth field.
void Logger::traceScoped(const char* scope, const char* format, ...) {
    if (scope != nullptr && format != nullptr) BRIO_SCOPED(Trace, scope, "", format);
}
void Logger::traceScoped(const char16_t* scope, const char16_t* format, ...) {
    if (scope != nullptr && format != nullptr) BRIO_SCOPED(Trace, scope, u"", format);
}
void Logger::debugScoped(const char* scope, const char* format, ...) {
    if (scope != nullptr && format != nullptr) BRIO_SCOPED(Debug, scope, "", format);
}
void Logger::debugScoped(const char16_t* scope, const char16_t* format, ...) {
    if (scope != nullptr && format != nullptr) BRIO_SCOPED(Debug, scope, u"", format);
}
void Logger::infoScoped(const char* scope, const char* format, ...) {
    if (scope != nullptr && format != nullptr) BRIO_SCOPED(Info, scope, "", format);
}
void Logger::infoScoped(const char16_t* scope, const char16_t* format, ...) {
    if (scope != nullptr && format != nullptr) BRIO_SCOPED(Info, scope, u"", format);
}
// Stricter than warn about the detail: warn(nullptr, "x") is logged with an empty detail, while
// warnScoped("s", nullptr, "x") logs nothing.
void Logger::warnScoped(const char* scope, const char* detail1, const char* format, ...) {
    if (scope != nullptr && detail1 != nullptr && format != nullptr)
        BRIO_SCOPED(Warn, scope, detail1, format);
}
void Logger::warnScoped(const char16_t* scope, const char16_t* detail1, const char16_t* format,
                        ...) {
    if (scope != nullptr && detail1 != nullptr && format != nullptr)
        BRIO_SCOPED(Warn, scope, detail1, format);
}
void Logger::errorScoped(const char* scope, const char* detail1, const char* format, ...) {
    if (scope != nullptr && detail1 != nullptr && format != nullptr)
        BRIO_SCOPED(Error, scope, detail1, format);
}
void Logger::errorScoped(const char16_t* scope, const char16_t* detail1, const char16_t* format,
                         ...) {
    if (scope != nullptr && detail1 != nullptr && format != nullptr)
        BRIO_SCOPED(Error, scope, detail1, format);
}
void Logger::fatalScoped(const char* scope, const char* detail1, const char* format, ...) {
    if (scope != nullptr && detail1 != nullptr && format != nullptr)
        BRIO_SCOPED(Fatal, scope, detail1, format);
}
void Logger::fatalScoped(const char16_t* scope, const char16_t* detail1, const char16_t* format,
                         ...) {
    if (scope != nullptr && detail1 != nullptr && format != nullptr)
        BRIO_SCOPED(Fatal, scope, detail1, format);
}

#undef BRIO_FORWARD_TO_LOGV
#undef BRIO_SCOPED

void Logger::scoped(int32_t level, const char* scope, const char* detail1, const char* format,
                    va_list args) {
    std::u16string wideScope;
    // A scope that cannot be converted costs only the scope: the record still goes out, with an
    // empty fourth field and no half-converted text. The string must live until dispatch returns,
    // since the targets are given a pointer into it.
    if (!trellis::StringUtils::UTF8ToNative(scope, wideScope)) wideScope.clear();
    dispatch(level, wideScope.c_str(), detail1, "", format, args);
}

void Logger::scoped(int32_t level, const char16_t* scope, const char16_t* detail1,
                    const char16_t* format, va_list args) {
    dispatch(level, scope, detail1, u"", format, args);
}

const LogTargetRegistry::TargetList* Logger::targetsIn(const LogTargetRegistry& from) {
    // The count is loaded first, with acquire, to pair with the release store that ends
    // lookUpTargets. The registry is compared as well because the field is public and can be
    // pointed elsewhere, and two registries may both stand at count 1. NoLookUp differs from any
    // count reached in practice, so the first call looks up.
    if (keptChangeCount.load(std::memory_order_acquire) == from.changeCount() &&
        keptFrom.load(std::memory_order_relaxed) == &from) {
        // May be null: the answer that a name has no targets is kept too, so a logger without
        // targets also saves the lookup.
        return keptTargets.load(std::memory_order_acquire);
    }
    return lookUpTargets(from);
}

const LogTargetRegistry::TargetList* Logger::lookUpTargets(const LogTargetRegistry& from) {
    const trellis::MutexLock held(lookingUp);
    // Read before the lookup: the list found is of this change or a later one.
    const uint64_t changeCount = from.changeCount();
    // If a target is added between the two calls, count 3 may be kept with the list of change 4.
    // The next record then compares 3 with 4 and looks up once more, which is harmless. In the
    // reverse order an old list could be kept under the new count and stay in use until the next
    // change.
    const LogTargetRegistry::TargetList* targets = from.targetsFor(loggerName);
    keptTargets.store(targets, std::memory_order_release);
    keptFrom.store(&from, std::memory_order_relaxed);
    keptChangeCount.store(changeCount, std::memory_order_release);
    return targets;
}

// No lock is held while the targets write, so a slow target does not block the registry. It also
// means that a remove on another thread does not stop a loop already under way: a target has to
// outlive the records still being handed to it.
template <typename Char>
void Logger::dispatch(int32_t level, const char16_t* fourthField, const Char* detail1,
                      const Char* detail2, const Char* format, va_list args) {
    if (registry == nullptr) return;
    const LogTargetRegistry::TargetList* targets = targetsIn(*registry);
    if (targets == nullptr) return;
    for (LogTargetBase* target : *targets) {
        // Reading a va_list uses it up, so a second target sharing the first one's list could not
        // read the arguments from the start. Each copy needs its own va_end, inside the loop.
        va_list ownCopy;
        va_copy(ownCopy, args);
        target->writeRecord(level, context1.c_str(), context2.c_str(), context3.c_str(),
                            fourthField, detail1, detail2, format, &ownCopy, 0, true);
        va_end(ownCopy);
    }
}

}  // namespace brio
