// Record line assembly and parsing. The line is written straight into one
// buffer, made once as large as the line can be, by a cursor: no append
// checks for room, and each field and the message are escaped as they are
// copied in. The message is masked first, in a copy only when it holds
// something to mask. The time stamp text of the current second and the thread
// id are cached per thread, so neither the calendar conversion nor the gettid
// call is repeated for every record.
#include "logging/record_line.h"

#include <pthread.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <type_traits>

#include "logging/level_names.h"
#include "logging/secret_scrubber.h"
#include "logging/unit_search.h"
#include "util/control_escape.h"

namespace brio {
namespace {

constexpr char16_t kTokenStart[] = u"eyJ";  // Base64 of `{"` and a letter
constexpr char16_t kTokenPayload[] = u".eyJ";
constexpr char16_t kTokenWarning[] = u"Found access/device token. Log skipped.";
constexpr int32_t kWarnLevel = 40;
// Only what could end the line or drive a terminal: a record keeps a
// backslash and a TAB as they came.
constexpr trellis::EscapeMode kRecordEscape = trellis::EscapeMode::ControlsOnly;

// "MM/DD/YY HH:MM:SS", the default-locale "%x %X".
constexpr char kSecondsPicture[] = "%m/%d/%y %H:%M:%S";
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

struct ThreadIdText {
    bool valid;
    uint64_t id;
    std::size_t length;
    char16_t digits[20];
};

// A thread writes its own id on every line.
thread_local ThreadIdText threadIdText = {false, 0, 0, {}};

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
        strftime(buffer, sizeof buffer, kSecondsPicture, &local) == kSecondsTextLength) {
        text = buffer;
    }
    for (std::size_t i = 0; i < kSecondsTextLength; ++i) {
        out[i] = static_cast<char16_t>(static_cast<unsigned char>(text[i]));
    }
}

// Writes at a position that the line's buffer has room for. The fields and
// the message are escaped; the rest of a line (stamp, level name, digits)
// never holds a unit to escape, and the separator only when a target chose
// such a one. With a plain separator the texts are copied as they are and
// the line is escaped once, after its last text, from its first escaped
// unit on: one scan of a line that most often has none. Otherwise each text
// is escaped as it is copied.
class LineCursor {
public:
    LineCursor(char16_t* start, bool plainSeparator) : at(start), escapeAtTheEnd(plainSeparator) {}

    void put(char16_t unit) { *at++ = unit; }
    void put(std::u16string_view text) { at = std::copy(text.begin(), text.end(), at); }
    // A field or the message.
    void putText(std::u16string_view text) {
        if (escapeAtTheEnd) {
            if (firstText == nullptr) firstText = at;
            put(text);
        } else {
            at = trellis::writeControlEscaped(text, at, kRecordEscape);
        }
    }
    // The digits of a thread's id, kept from its last line.
    void putThreadId(uint64_t id) {
        ThreadIdText& kept = threadIdText;
        if (!kept.valid || kept.id != id) {
            char16_t digits[20];
            std::size_t count = 0;
            for (uint64_t value = id; count == 0 || value != 0; value /= 10) {
                digits[count++] = static_cast<char16_t>(u'0' + value % 10);
            }
            std::reverse_copy(digits, digits + count, kept.digits);
            kept.length = count;
            kept.id = id;
            kept.valid = true;
        }
        put(std::u16string_view(kept.digits, kept.length));
    }
    // Escapes what the texts put, when that was left to the end; returns
    // past the line's last unit.
    char16_t* finish() {
        if (firstText == nullptr) return at;
        const std::u16string_view written(firstText, static_cast<std::size_t>(at - firstText));
        const std::size_t first = trellis::firstEscapedUnit(written, 0, kRecordEscape);
        if (first == written.size()) return at;
        const std::u16string rest(written.substr(first));
        at = trellis::writeControlEscaped(rest, firstText + first, kRecordEscape);
        return at;
    }

private:
    char16_t* at;
    const bool escapeAtTheEnd;
    char16_t* firstText = nullptr;
};

void putTimeStamp(LogEnv* env, int64_t seconds, unsigned milliseconds, LineCursor& line) {
    SecondsTextCache& cache = secondsCache;
    if (!cache.valid || cache.env != env || cache.seconds != seconds) {
        convertSeconds(envOf(env), seconds, cache.text);
        cache.seconds = seconds;
        cache.env = env;
        cache.valid = true;
    }
    line.put(std::u16string_view(cache.text, kSecondsTextLength));
    line.put(u':');
    line.put(static_cast<char16_t>(u'0' + milliseconds / 100));
    line.put(static_cast<char16_t>(u'0' + milliseconds / 10 % 10));
    line.put(static_cast<char16_t>(u'0' + milliseconds % 10));
}

std::u16string_view textOf(const char16_t* text) {
    return text == nullptr ? std::u16string_view() : std::u16string_view(text);
}

void splitRecordTime(LogEnv* env, uint64_t recordTimeMs, int64_t& seconds, unsigned& milliseconds) {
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

constexpr std::size_t kThreadIdDigits = 20;
constexpr std::size_t kFieldCount = std::extent_v<decltype(RecordLineInput::fields)>;
// After the stamp and after each of the level, the fields and the thread id.
constexpr std::size_t kSeparatorCount = 3 + kFieldCount;

// Both forms of the line writer; a null `env` is the system's.
int64_t writeLine(LogEnv* env, const RecordLineInput& input, std::u16string_view separator,
                  const std::vector<std::u16string>& secretKeys, trellis::UnitBuffer& line) {
    int64_t seconds = 0;
    unsigned milliseconds = 0;
    splitRecordTime(env, input.recordTimeMs, seconds, milliseconds);

    static const std::u16string kNoMessage;
    const std::u16string& original = input.message != nullptr ? *input.message : kNoMessage;
    const bool isToken = looksLikeAccessToken(original);
    const int32_t level = isToken ? kWarnLevel : input.level;
    const std::u16string_view levelText = levelName(level);
    // Masked as it came (white space in tags included), escaped as it is
    // written.
    std::u16string maskScratch;
    const std::u16string_view message =
        isToken ? std::u16string_view(kTokenWarning)
                : std::u16string_view(scrubbedMessage(secretKeys, original, maskScratch));

    // Every unit of a field or of the message may become an escape.
    std::u16string_view fields[kFieldCount];
    std::size_t escapable = message.size();
    for (std::size_t i = 0; i < kFieldCount; ++i) {
        fields[i] = textOf(input.fields[i]);
        escapable += fields[i].size();
    }
    const std::size_t longest = kStampLength + kSeparatorCount * separator.size() + 2 +
                                levelText.size() + kThreadIdDigits +
                                trellis::kLongestEscape * escapable + kRecordLineSpare;

    LineCursor cursor(line.prepare(longest),
                      trellis::firstEscapedUnit(separator, 0, kRecordEscape) == separator.size());
    putTimeStamp(env, seconds, milliseconds, cursor);
    cursor.put(separator);
    cursor.put(u'[');
    cursor.put(levelText);
    cursor.put(u']');
    cursor.put(separator);
    for (const std::u16string_view field : fields) {
        cursor.putText(field);
        cursor.put(separator);
    }
    cursor.putThreadId(input.threadId);
    cursor.put(separator);
    cursor.putText(message);  // the token warning holds nothing to escape
    line.setSize(static_cast<std::size_t>(cursor.finish() - line.data()));
    return seconds;
}

}  // namespace

int64_t writeRecordLine(LogEnv& env, const RecordLineInput& input, std::u16string_view separator,
                        const std::vector<std::u16string>& secretKeys, trellis::UnitBuffer& line) {
    return writeLine(&env, input, separator, secretKeys, line);
}

int64_t formatRecordLine(const RecordLineInput& input, const std::u16string& separator,
                         const std::vector<std::u16string>& secretKeys, std::u16string& line) {
    trellis::UnitBuffer written;
    const int64_t seconds = writeLine(nullptr, input, separator, secretKeys, written);
    line.append(written.text());
    return seconds;
}

namespace {

// The `count` decimal digits at `at` as a number, or -1.
int digitsAt(std::u16string_view text, std::size_t at, std::size_t count) {
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < u'0' || text[i] > u'9') return -1;
        value = value * 10 + (text[i] - u'0');
    }
    return value;
}

// The stamp as appendTimeStamp writes it: "MM/DD/YY HH:MM:SS:mmm".
bool parseStamp(std::u16string_view text, RecordStamp& stamp) {
    if (text.size() != kStampLength) return false;
    constexpr struct {
        std::size_t at;
        char16_t unit;
    } kPunctuation[] = {{2, u'/'}, {5, u'/'}, {8, u' '}, {11, u':'}, {14, u':'}, {17, u':'}};
    for (const auto& mark : kPunctuation) {
        if (text[mark.at] != mark.unit) return false;
    }
    const struct {
        int* number;
        std::size_t at;
        std::size_t count;
    } kNumbers[] = {{&stamp.month, 0, 2},       {&stamp.day, 3, 2},     {&stamp.year, 6, 2},
                    {&stamp.hour, 9, 2},        {&stamp.minute, 12, 2}, {&stamp.second, 15, 2},
                    {&stamp.millisecond, 18, 3}};
    for (const auto& number : kNumbers) {
        *number.number = digitsAt(text, number.at, number.count);
        if (*number.number < 0) return false;
    }
    return true;
}

bool allDigits(std::u16string_view text) {
    if (text.empty()) return false;
    for (const char16_t unit : text) {
        if (unit < u'0' || unit > u'9') return false;
    }
    return true;
}

// The text from `at` up to the next separator; `at` moves past that
// separator. False when there is none.
bool nextPiece(std::u16string_view line, std::u16string_view separator, std::size_t& at,
               std::u16string_view& piece) {
    const std::size_t end = line.find(separator, at);
    if (end == std::u16string_view::npos) return false;
    piece = line.substr(at, end - at);
    at = end + separator.size();
    return true;
}

}  // namespace

bool parseRecordLine(std::u16string_view line, std::u16string_view separator,
                     RecordLineParts& parts) {
    if (separator.empty() || line.size() < kStampLength) return false;
    RecordLineParts parsed;
    parsed.timeStamp = line.substr(0, kStampLength);
    if (!parseStamp(parsed.timeStamp, parsed.stamp)) return false;
    if (line.substr(kStampLength, separator.size()) != separator) return false;
    std::size_t at = kStampLength + separator.size();

    std::u16string_view bracketed;
    if (!nextPiece(line, separator, at, bracketed)) return false;
    if (bracketed.size() < 2 || bracketed.front() != u'[' || bracketed.back() != u']') return false;
    parsed.levelName = bracketed.substr(1, bracketed.size() - 2);
    parsed.levelNamed = levelOfName(parsed.levelName, parsed.level);
    if (!parsed.levelNamed && parsed.levelName != kUnnamedLevelName) return false;

    for (std::u16string_view& field : parsed.fields) {
        if (!nextPiece(line, separator, at, field)) return false;
    }
    if (!nextPiece(line, separator, at, parsed.threadId) || !allDigits(parsed.threadId)) {
        return false;
    }
    parsed.message = line.substr(at);
    parts = parsed;
    return true;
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
