// Record line assembly. The line is built by appending into the caller's text,
// sized once up front; the message is appended and then masked in place. The
// time stamp text of the current second and the thread id are cached per
// thread, so neither the calendar conversion nor the gettid call is repeated
// for every record.
#include "logging/record_line.h"

#include <pthread.h>
#include <sys/types.h>
#include <unistd.h>

#include <ctime>
#include <string>

#include "logging/level_names.h"
#include "logging/secret_scrubber.h"
#include "logging/unit_search.h"

namespace brio {
namespace {

constexpr char16_t kTokenStart[] = u"eyJ";  // Base64 of `{"` and a letter
constexpr char16_t kTokenPayload[] = u".eyJ";
constexpr char16_t kTokenWarning[] = u"Found access/device token. Log skipped.";
constexpr int32_t kWarnLevel = 40;

// "MM/DD/YY HH:MM:SS", the default-locale "%x %X".
constexpr std::size_t kSecondsTextLength = 17;
// Plus ":" and three digits of milliseconds.
constexpr std::size_t kStampLength = kSecondsTextLength + 4;

struct SecondsTextCache {
    bool valid;
    const LogEnv* env;  // whose local time made the text; null: the system's
    int64_t seconds;
    char16_t text[kSecondsTextLength];
};

// localtime_r reads the time zone once per process and again only when tzset
// runs; the system never calls tzset after start-up, so a text cached per
// second is what the conversion would give anyway.
thread_local SecondsTextCache secondsCache = {false, nullptr, 0, {}};

// The caller's env, or for the short form (null) the system's, looked up only
// when the clock or the calendar is read.
LogEnv& envOf(LogEnv* env) { return env != nullptr ? *env : systemLogEnv(); }

// Written when the calendar conversion fails (a time beyond the range of a
// year), so that the line keeps its shape.
constexpr char kUnconvertibleSeconds[] = "00/00/00 00:00:00";

void convertSeconds(LogEnv& env, int64_t seconds, char16_t* out) {
    char buffer[256];
    std::tm local{};
    const char* text = kUnconvertibleSeconds;
    if (env.localTime(seconds, local) &&
        strftime(buffer, sizeof buffer, "%m/%d/%y %H:%M:%S", &local) == kSecondsTextLength) {
        text = buffer;
    }
    for (std::size_t i = 0; i < kSecondsTextLength; ++i) {
        out[i] = static_cast<char16_t>(static_cast<unsigned char>(text[i]));
    }
}

void appendTimeStamp(LogEnv* env, int64_t seconds, unsigned milliseconds, std::u16string& line) {
    SecondsTextCache& cache = secondsCache;
    if (!cache.valid || cache.env != env || cache.seconds != seconds) {
        convertSeconds(envOf(env), seconds, cache.text);
        cache.seconds = seconds;
        cache.env = env;
        cache.valid = true;
    }
    line.append(cache.text, kSecondsTextLength);
    line.push_back(u':');
    line.push_back(static_cast<char16_t>(u'0' + milliseconds / 100));
    line.push_back(static_cast<char16_t>(u'0' + milliseconds / 10 % 10));
    line.push_back(static_cast<char16_t>(u'0' + milliseconds % 10));
}

void appendDecimal(uint64_t value, std::u16string& line) {
    char16_t digits[20];
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char16_t>(u'0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0) {
        line.push_back(digits[--count]);
    }
}

std::size_t textLength(const char16_t* text) {
    return text == nullptr ? 0 : std::char_traits<char16_t>::length(text);
}

void splitRecordTime(LogEnv* env, uint64_t recordTimeMs, int64_t& seconds,
                     unsigned& milliseconds) {
    if (recordTimeMs != 0) {
        seconds = static_cast<int64_t>(recordTimeMs / 1000);
        milliseconds = static_cast<unsigned>(recordTimeMs % 1000);
        return;
    }
    const int64_t now = envOf(env).nowMilliseconds();
    seconds = now / 1000;
    milliseconds = static_cast<unsigned>(now % 1000);
}

thread_local pid_t cachedThreadId = 0;

// A forked child runs on a new thread id but inherits the parent's cache.
void forgetThreadIdInChild() { cachedThreadId = 0; }

}  // namespace

bool looksLikeAccessToken(const std::u16string& message) {
    // Both patterns end in a capital J, rare in log text: findText scans for it.
    const std::size_t start = findText(message, 0, kTokenStart);
    return start != std::u16string::npos &&
           findText(message, start, kTokenPayload) != std::u16string::npos;
}

namespace {

// Both forms of formatRecordLine; a null `env` is the system's.
int64_t formatLine(LogEnv* env, const RecordLineInput& input, const std::u16string& separator,
                   const std::vector<std::u16string>& secretKeys, std::u16string& line) {
    int64_t seconds = 0;
    unsigned milliseconds = 0;
    splitRecordTime(env, input.recordTimeMs, seconds, milliseconds);

    static const std::u16string kNoMessage;
    const std::u16string& original = input.message != nullptr ? *input.message : kNoMessage;
    const bool isToken = looksLikeAccessToken(original);
    const int32_t level = isToken ? kWarnLevel : input.level;
    const char16_t* levelText = levelName(level);

    // 20 digits of thread id; the slack covers masks longer than what they hide.
    constexpr std::size_t kSlack = 16;
    std::size_t length = kStampLength + 9 * separator.size() + 2 + textLength(levelText) + 20 +
                         (isToken ? textLength(kTokenWarning) : original.size()) + kSlack;
    for (const char16_t* field : input.fields) {
        length += textLength(field);
    }
    line.reserve(line.size() + length);

    appendTimeStamp(env, seconds, milliseconds, line);
    line += separator;
    line.push_back(u'[');
    line.append(levelText);
    line.push_back(u']');
    line += separator;
    for (const char16_t* field : input.fields) {
        if (field != nullptr) {
            line.append(field);
        }
        line += separator;
    }
    appendDecimal(input.threadId, line);
    line += separator;
    if (isToken) {
        line.append(kTokenWarning);
    } else {
        const std::size_t messageStart = line.size();
        line += original;
        scrubSecretsInPlace(secretKeys, line, messageStart);
    }
    return seconds;
}

}  // namespace

int64_t formatRecordLine(LogEnv& env, const RecordLineInput& input,
                         const std::u16string& separator,
                         const std::vector<std::u16string>& secretKeys, std::u16string& line) {
    return formatLine(&env, input, separator, secretKeys, line);
}

int64_t formatRecordLine(const RecordLineInput& input, const std::u16string& separator,
                         const std::vector<std::u16string>& secretKeys, std::u16string& line) {
    return formatLine(nullptr, input, separator, secretKeys, line);
}

uint64_t currentThreadId() {
    if (cachedThreadId == 0) {
        static const bool forkHandlerInstalled =
            pthread_atfork(nullptr, nullptr, &forgetThreadIdInChild) == 0;
        cachedThreadId = gettid();
        if (!forkHandlerInstalled) {
            // Without the handler a cached id could outlive a fork.
            const pid_t id = cachedThreadId;
            cachedThreadId = 0;
            return static_cast<uint64_t>(id);
        }
    }
    return static_cast<uint64_t>(cachedThreadId);
}

}  // namespace brio
