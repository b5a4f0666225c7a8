// Fuzz target of the log record line and the secret masking
// (logging/record_line, logging/secret_scrubber): fuzzed time, level, fields,
// thread number and message, with the eight secret keys or with fuzzed ones.
// The line must be exactly the one a plain reading of the format gives, and
// the masking must equal the rule's plainest reading
// (tests/support/secret_masking_rule.h): keys in list order, each form of a
// key (elements, attributes, JSON members) taken where it starts first. A line whose fields hold
// no separator must parse back into what it was made of.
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

namespace {

using trellis::fuzz::require;

const std::u16string kSeparator = u" | ";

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
    std::u16string expected = naiveStamp(input.recordTimeMs) + kSeparator + u"[" +
                              brio::levelName(token ? 40 : input.level) + u"]" + kSeparator;
    for (const char16_t* field : input.fields) {
        if (field != nullptr) expected += field;
        expected += kSeparator;
    }
    const std::string threadId = std::to_string(input.threadId);
    expected.append(threadId.begin(), threadId.end());
    expected += kSeparator;
    const std::u16string scrubbed = trellis::test::maskedByRule(keys, message);
    expected += token ? u"Found access/device token. Log skipped." : scrubbed;
    require(line == expected, "the record line differs");

    require(brio::scrubSecrets(keys, message) == scrubbed, "scrubSecrets differs");

    bool fieldHoldsSeparator = false;
    for (const char16_t* field : input.fields) {
        if (field != nullptr && std::u16string(field).find(kSeparator) != std::u16string::npos) {
            fieldHoldsSeparator = true;
        }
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
            require(parts.fields[i] == field, "a parsed field differs");
        }
        require(parts.threadId == std::u16string(threadId.begin(), threadId.end()),
                "the parsed thread differs");
        require(parts.message ==
                    (token ? std::u16string(u"Found access/device token. Log skipped.") : scrubbed),
                "the parsed message differs");
    }
    return 0;
}
