// Helpers of the log reader's tests.
#include "tests/tools/trellis-log/reader_test_support.h"

#include <gtest/gtest.h>

#include "logging/log_file_roller.h"
#include "logging/record_line.h"
#include "util/unique_fd.h"
#include "util/utf8_codec.h"

namespace brio::test {

std::vector<std::string> messagesOf(const std::string& output) {
    std::vector<std::string> messages;
    std::size_t start = 0;
    // Each turn needs a found line end, so text after the last "\n" is left out: "a\nb" gives only
    // "a", while an empty line gives an empty message.
    for (std::size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::u16string line = trellis::toUtf16(output.substr(start, end - start).c_str());
        RecordLineParts parts;
        messages.push_back(parseRecordLine(line, kRecordSeparator, parts)
                               ? trellis::fromUtf16Units(parts.message)
                               : trellis::fromUtf16Units(line));
    }
    return messages;
}

void rollLog(LogEnv& env, const std::string& logPath) {
    const std::u16string path = trellis::toUtf16(logPath.c_str());
    trellis::UniqueFd handle;
    const int32_t wideText = 1;
    LogFileRoller roller(env, path, handle, wideText);
    // Starts false so that only the roller can make the second check pass; a successful call alone
    // does not say that a roll took place. EXPECT lets the calling test go on after a failure.
    bool rolled = false;
    EXPECT_TRUE(roller.checkRoll(1, rolled));
    EXPECT_TRUE(rolled);
}

}  // namespace brio::test
