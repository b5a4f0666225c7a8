// Fuzz target of the log record line and the secret masking
// (logging/record_line, logging/secret_scrubber): fuzzed time, level, fields,
// thread number and message, with the eight secret keys or with fuzzed ones.
// The line must be exactly the one a plain reading of the format gives (made
// fresh or in a buffer kept from line to line, with the usual separator or
// one that holds a control character): the masking the rule's plainest
// reading (tests/support/secret_masking_rule.h: keys in list order, each form
// of a key taken where it starts first), then the fields and the message
// escaped as the escape's table reads for records (controls only: a
// backslash and a TAB as they came), no line break and no unit that drives a
// terminal left. A line whose escaped fields hold no separator must parse
// back into the parts it was made of.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "logging/level_names.h"
#include "logging/record_line.h"
#include "logging/secret_scrubber.h"
#include "tests/support/secret_masking_rule.h"
#include "util/text_buffer.h"

namespace {

using trellis::fuzz::require;

const std::u16string kSeparator = u" | ";

// The escape of a record's texts as its table reads: \r \n, \xHH for the
// other C0 controls but TAB and for DEL, \uHHHH for C1, U+2028 and U+2029;
// every other unit, the backslash and TAB among them, as it is.
bool isRecordEscaped(char16_t unit) {
    return (unit < 0x20 && unit != u'\t') || unit == 0x7F || (unit >= 0x80 && unit <= 0x9F) ||
           unit == 0x2028 || unit == 0x2029;
}

std::u16string naiveEscape(const std::u16string& text) {
    static const char16_t kHex[] = u"0123456789ABCDEF";
    std::u16string out;
    for (const char16_t unit : text) {
        if (unit == u'\r') {
            out += u"\\r";
        } else if (unit == u'\n') {
            out += u"\\n";
        } else if ((unit < 0x20 && unit != u'\t') || unit == 0x7F) {
            out += {u'\\', u'x', kHex[unit >> 4], kHex[unit & 0xF]};
        } else if ((unit >= 0x80 && unit <= 0x9F) || unit == 0x2028 || unit == 0x2029) {
            out += {u'\\',
                    u'u',
                    kHex[unit >> 12],
                    kHex[(unit >> 8) & 0xF],
                    kHex[(unit >> 4) & 0xF],
                    kHex[unit & 0xF]};
        } else {
            out.push_back(unit);
        }
    }
    return out;
}

bool naiveLooksLikeToken(const std::u16string& message) {
    const std::size_t start = message.find(u"eyJ");
    return start != std::u16string::npos && message.find(u".eyJ", start) != std::u16string::npos;
}

// "MM/DD/YY HH:MM:SS:mmm" in local time; zeros for a time no calendar holds.
std::u16string naiveStamp(uint64_t recordTimeMs) {
    const time_t seconds = static_cast<time_t>(recordTimeMs / 1000);
    char text[64] = "00/00/00 00:00:00";
    struct tm local;
    if (localtime_r(&seconds, &local) == nullptr ||
        strftime(text, sizeof text, "%m/%d/%y %H:%M:%S", &local) != 17) {
        std::snprintf(text, sizeof text, "00/00/00 00:00:00");
    }
    char stamp[80];
    std::snprintf(stamp, sizeof stamp, "%s:%03u", text, static_cast<unsigned>(recordTimeMs % 1000));
    return std::u16string(stamp, stamp + std::char_traits<char>::length(stamp));
}

std::vector<std::u16string> consumeKeys(FuzzedDataProvider& data) {
    std::vector<std::u16string> keys;
    if (data.ConsumeBool()) {
        brio::loadSecretKeys(keys);
        return keys;
    }
    // Names as elements have them; an upper-case letter in a key never matches.
    static const char16_t kAlphabet[] = u"abcdpsuwrxy-_0Z";
    const std::size_t count = data.ConsumeIntegralInRange<std::size_t>(0, 8);
    for (std::size_t i = 0; i < count; ++i) {
        std::u16string key;
        const std::size_t length = data.ConsumeIntegralInRange<std::size_t>(1, 6);
        for (std::size_t j = 0; j < length; ++j) {
            key.push_back(kAlphabet[data.ConsumeIntegralInRange<std::size_t>(0, 14)]);
        }
        keys.push_back(key);
    }
    return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider provider(data, size);
    const std::vector<std::u16string> keys = consumeKeys(provider);
    brio::RecordLineInput input;
    // Any millisecond count from 1 (0 means "now"); calendars stop far before the top.
    input.recordTimeMs = provider.ConsumeIntegralInRange<uint64_t>(1, UINT64_MAX);
    input.level = provider.ConsumeIntegral<int32_t>();
    input.threadId = provider.ConsumeIntegral<uint64_t>();
    std::u16string fields[6];
    for (int i = 0; i < 6; ++i) {
        fields[i] = trellis::fuzz::untilNul(trellis::fuzz::consumeWide(provider, 12));
        input.fields[i] = provider.ConsumeBool() ? nullptr : fields[i].c_str();
    }
    const std::u16string message = trellis::fuzz::remainingAsWide(provider);
    input.message = &message;

    std::u16string line;
    const int64_t seconds = brio::formatRecordLine(input, kSeparator, keys, line);
    require(seconds == static_cast<int64_t>(input.recordTimeMs / 1000), "lastRecordTime is off");

    const bool token = naiveLooksLikeToken(message);
    require(brio::looksLikeAccessToken(message) == token, "the token test differs");
    const std::string threadId = std::to_string(input.threadId);
    const std::u16string scrubbed = trellis::test::maskedByRule(keys, message);
    const std::u16string written =
        token ? std::u16string(u"Found access/device token. Log skipped.") : naiveEscape(scrubbed);
    // Separators are written as they are, whatever they hold.
    const auto expectedWith = [&](const std::u16string& separator) {
        std::u16string expected = naiveStamp(input.recordTimeMs) + separator + u"[" +
                                  brio::levelName(token ? 40 : input.level) + u"]" + separator;
        for (const char16_t* field : input.fields) {
            if (field != nullptr) expected += naiveEscape(field);
            expected += separator;
        }
        expected.append(threadId.begin(), threadId.end());
        return expected + separator + written;
    };
    const std::u16string expected = expectedWith(kSeparator);
    require(line == expected, "the record line differs");
    require(line.find_first_of(u"\r\n") == std::u16string::npos, "the line holds a line break");
    for (const char16_t unit : line) require(!isRecordEscaped(unit), "the line holds a control");

    // The file target's road: one buffer kept from line to line (here from
    // input to input), the texts escaped at the end of a line with a plain
    // separator (a TAB is one) and each as it is copied with one that holds
    // a control.
    static trellis::UnitBuffer kept;
    for (const std::u16string& separator :
         {kSeparator, std::u16string(u"\t"), std::u16string(u"\x1F|")}) {
        require(brio::writeRecordLine(brio::systemLogEnv(), input, separator, keys, kept) ==
                    seconds,
                "the kept buffer's lastRecordTime is off");
        require(kept.text() == expectedWith(separator), "the line in the kept buffer differs");
        require(kept.capacity() >= kept.size() + brio::kRecordLineSpare,
                "no room for the line's end");
    }

    require(brio::scrubSecrets(keys, message) == scrubbed, "scrubSecrets differs");

    // A field that holds the separator, or ends in a part of it (" |" before
    // " | "), cannot be told from the separators around it.
    bool fieldHoldsSeparator = false;
    for (const char16_t* field : input.fields) {
        const std::u16string shown = field != nullptr ? naiveEscape(field) : u"";
        if ((shown + kSeparator).find(kSeparator) != shown.size()) fieldHoldsSeparator = true;
    }
    brio::RecordLineParts parts;
    const bool parsed = brio::parseRecordLine(line, kSeparator, parts);
    if (!fieldHoldsSeparator) {
        require(parsed, "a formatted line does not parse");
        require(parts.timeStamp == naiveStamp(input.recordTimeMs), "the parsed stamp differs");
        require(parts.levelName == brio::levelName(token ? 40 : input.level),
                "the parsed level differs");
        for (std::size_t i = 0; i < 6; ++i) {
            const std::u16string field = input.fields[i] != nullptr ? input.fields[i] : u"";
            require(parts.fields[i] == naiveEscape(field), "a parsed field differs");
        }
        require(parts.threadId == std::u16string(threadId.begin(), threadId.end()),
                "the parsed thread differs");
        require(parts.message == written, "the parsed message differs");
    }
    return 0;
}
