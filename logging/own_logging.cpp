// The process-wide logger and log target. They are held in one function-local
// static that first creates the shared registry and the LogEnv it uses,
// so at exit or dlclose the holder goes before them: it unpublishes the
// logger, takes the target out of the registry and then frees both (closing
// the file and unmapping the lock), and nothing is left dangling or leaked.
#include "logging/own_logging.h"

#include <atomic>
#include <cstdarg>
#include <memory>

#include "logging/log_header.h"
#include "logging/log_target_registry.h"
#include "logging/secret_scrubber.h"
#include "util/log_level.h"
#include "util/mutex.h"
#include "util/string_utils.h"
#include "util/thread_annotations.h"

namespace brio {
namespace {

constexpr char ProgramName[] = "Trellis";

// Trivially destructible, so a log call made while statics are being
// destroyed reads null rather than a freed object.
constinit std::atomic<Logger*> publishedLogger{nullptr};
constinit std::atomic<LogTargetDefault*> publishedTarget{nullptr};

class OwnLogging {
public:
    OwnLogging() : registry(sharedRegistry()), env(systemLogEnv()) {}
    ~OwnLogging() {
        publishedLogger.store(nullptr, std::memory_order_release);
        publishedTarget.store(nullptr, std::memory_order_release);
        if (target != nullptr) registry.remove(target.get());
    }
    OwnLogging(const OwnLogging&) = delete;
    OwnLogging& operator=(const OwnLogging&) = delete;

    trellis::Mutex setUp;  // held while target and logger are built
    LogTargetRegistry& registry;
    LogEnv& env;
    std::unique_ptr<LogTargetDefault> target GUARDED_BY(setUp);
    std::unique_ptr<Logger> logger GUARDED_BY(setUp);
};

OwnLogging& ownLogging() {
    static OwnLogging holder;
    return holder;
}

std::u16string programName() {
    std::u16string name;
    trellis::StringUtils::UTF8ToNative(ProgramName, name);
    return name;
}

void buildTarget(OwnLogging& own) REQUIRES(own.setUp) {
    auto target = std::make_unique<LogTargetDefault>(own.env);
    target->setName(programName());
    loadSecretKeys(target->secretKeyList());
    buildLogHeader(own.env, target->storedHeader());
    target->setHeaderPending(false);
    own.target = std::move(target);
    publishedTarget.store(own.target.get(), std::memory_order_release);
    own.target->setLevel(trellis::LogLevel::Trace);
    own.target->setLogLocation();
    registerTarget(own.registry, own.target.get());
}

void buildLogger(OwnLogging& own) REQUIRES(own.setUp) {
    auto logger = std::make_unique<Logger>(&own.registry);
    logger->loggerName = programName();
    logger->context2 = logger->loggerName;
    own.logger = std::move(logger);
    publishedLogger.store(own.logger.get(), std::memory_order_release);
}

}  // namespace

bool setUpOwnLogging() {
    try {
        OwnLogging& own = ownLogging();
        const trellis::MutexLock guard(own.setUp);
        // Built parts are kept, so a repeated call never registers a second
        // target under the same name (every record would be written twice).
        if (own.target == nullptr) buildTarget(own);
        if (own.logger == nullptr) buildLogger(own);
        return true;
    } catch (...) {
        return false;
    }
}

int fallbackHostLog(int32_t level, const char16_t* source, const char16_t* /*category*/,
                    const char16_t* /*extra1*/, const char16_t* extra2, const char16_t* format,
                    ...) {
    AbstractLogger* logger = publishedLogger.load(std::memory_order_acquire);
    if (logger == nullptr) return 0;
    va_list args;
    va_start(args, format);
    try {
        logger->logV(level, extra2, source, format, args);
    } catch (...) {
        // A host-style log function is called from C; nothing may escape it.
    }
    va_end(args);
    return 0;
}

Logger* processLogger() { return publishedLogger.load(std::memory_order_acquire); }

LogTargetDefault* processLogTarget() { return publishedTarget.load(std::memory_order_acquire); }

}  // namespace brio
