// Record lines: time stamp, level names, fields, thread number, the token
// test and masking of the message only, and the escape of control
// characters in the fields and the message.
#include "logging/record_line.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

#include "logging/secret_scrubber.h"

namespace brio {
namespace {

// 2020-12-27 14:03:05.042 in a zone five hours west of UTC.
constexpr uint64_t kExampleTimeMs = 1609095785042;
// 2020-12-31 23:59:59.999 in the same zone.
constexpr uint64_t kLastMsOf2020 = 1609477199999;

const std::u16string kSeparator = u" | ";

class RecordLineTest : public ::testing::Test {
protected:
    // EST5 names a zone without summer time, so the expected stamps are the same on whatever
    // machine runs the tests. The keys are loaded once here, since loadSecretKeys appends and a
    // second call would double the list.
    static void SetUpTestSuite() {
        setenv("TZ", "EST5", 1);
        tzset();
        loadSecretKeys(keys);
    }

    // Formats one record with fields 1 and 5 filled. Field 2 is set to empty text and fields 0, 3
    // and 4 keep their defaults; both kinds come out as nothing between two separators. The input
    // holds only a pointer to message, so the string has to live until formatRecordLine returns.
    static std::u16string line(uint64_t timeMs, int32_t level, const std::u16string& message,
                               uint64_t thread = 912) {
        RecordLineInput input;
        input.recordTimeMs = timeMs;
        input.level = level;
        input.fields[1] = u"Trellis";
        input.fields[2] = u"";
        input.fields[5] = u"Trellis";
        input.message = &message;
        input.threadId = thread;
        std::u16string out;
        formatRecordLine(input, kSeparator, keys, out);
        return out;
    }

    static std::vector<std::u16string> keys;
};

std::vector<std::u16string> RecordLineTest::keys;

TEST_F(RecordLineTest, ExampleLineAndWholeSeconds) {
    RecordLineInput input;
    input.recordTimeMs = kExampleTimeMs;
    input.level = 10;
    input.fields[1] = u"Trellis";
    input.fields[5] = u"Trellis";
    const std::u16string message = u"Logger initialized!";
    input.message = &message;
    input.threadId = 912;
    std::u16string out;

    // The return value is the record time in whole seconds: 1609095785042 gives 1609095785, and
    // the 42 left over appears only in the stamp.
    EXPECT_EQ(formatRecordLine(input, kSeparator, keys, out),
              static_cast<int64_t>(kExampleTimeMs / 1000));
    EXPECT_EQ(out,
              u"12/27/20 14:03:05:042 | [TRACE] |  | Trellis |  |  |  | Trellis | 912 | "
              u"Logger initialized!");
}

TEST_F(RecordLineTest, LevelNames) {
    const struct {
        int32_t level;
        const char16_t* bracketed;
    } cases[] = {
        {10, u"[TRACE]"}, {20, u"[DEBUG]"}, {30, u"[INFO]"}, {40, u"[WARN]"}, {50, u"[ERROR]"},
        {60, u"[FATAL]"}, {70, u"[NONE]"},  {15, u"[ALL]"},  {0, u"[ALL]"},   {-10, u"[ALL]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        const std::u16string out = line(kExampleTimeMs, c.level, u"m");
        // The level starts at 24: the stamp takes 21 units and the separator 3.
        EXPECT_EQ(out.substr(24, std::char_traits<char16_t>::length(c.bracketed)), c.bracketed);
    }
}

// The seconds text is cached per thread: it must follow every change of
// second, in either direction, and the milliseconds must not leak into it.
TEST_F(RecordLineTest, TimeStampFollowsEveryRecordTime) {
    // Each early step is chosen by its milliseconds: 42 + 958 reaches the next second, 42 - 42 is
    // the first millisecond of the old one and 42 - 43 falls into the second before it. Then come
    // the turn of the year and a jump back over days. The last case is one second after the epoch,
    // since a time of 0 stands for now.
    const struct {
        uint64_t timeMs;
        const char16_t* stamp;
    } sequence[] = {
        {kExampleTimeMs, u"12/27/20 14:03:05:042"},
        {kExampleTimeMs + 1, u"12/27/20 14:03:05:043"},
        {kExampleTimeMs + 958, u"12/27/20 14:03:06:000"},
        {kExampleTimeMs - 42, u"12/27/20 14:03:05:000"},
        {kExampleTimeMs - 43, u"12/27/20 14:03:04:999"},
        {kLastMsOf2020, u"12/31/20 23:59:59:999"},
        {kLastMsOf2020 + 1, u"01/01/21 00:00:00:000"},
        {kExampleTimeMs, u"12/27/20 14:03:05:042"},
        {1000, u"12/31/69 19:00:01:000"},
    };
    for (const auto& c : sequence) {
        SCOPED_TRACE(c.timeMs);
        EXPECT_EQ(line(c.timeMs, 30, u"m").substr(0, 21), c.stamp);
    }
}

// time() reads the coarse clock, which may lag the real-time clock by a tick.
int64_t realTimeSeconds() {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec;
}

TEST_F(RecordLineTest, TimeZeroMeansNow) {
    const int64_t before = realTimeSeconds();
    RecordLineInput input;
    const std::u16string message = u"m";
    input.message = &message;
    std::u16string out;
    const int64_t seconds = formatRecordLine(input, kSeparator, keys, out);
    const int64_t after = realTimeSeconds();

    EXPECT_GE(seconds, before);
    EXPECT_LE(seconds, after);
    // The expected text is built from the returned seconds, so the stamp and the return value have
    // to agree. Only the first 18 units are compared, up to the colon before the milliseconds,
    // which the test cannot know.
    const time_t at = static_cast<time_t>(seconds);
    struct tm local;
    char expected[32];
    ASSERT_NE(localtime_r(&at, &local), nullptr);
    strftime(expected, sizeof expected, "%m/%d/%y %H:%M:%S:", &local);
    EXPECT_EQ(out.substr(0, 18), std::u16string(expected, expected + 18));
}

TEST_F(RecordLineTest, TokenReplacesMessageAndLevelKeepsFieldsAndThread) {
    // The message holds both a token and an open password tag. The token wins: the whole text
    // gives way to a fixed notice and level 50 is written as WARN, while the fields and the thread
    // stay.
    const std::u16string out =
        line(kExampleTimeMs, 50, u"auth eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln <password>p",
             4242);
    EXPECT_EQ(out,
              u"12/27/20 14:03:05:042 | [WARN] |  | Trellis |  |  |  | Trellis | 4242 | "
              u"Found access/device token. Log skipped.");
}

TEST_F(RecordLineTest, TokenTest) {
    // A message counts as a token when .eyJ comes somewhere after the first eyJ. In a.eyJb.eyJc
    // the first eyJ is at 2 and the next .eyJ at 6, so it counts; in .eyJa eyJb the first eyJ is
    // at 1 and no .eyJ follows.
    const struct {
        const char16_t* message;
        bool token;
    } cases[] = {
        {u"eyJhbGci.eyJzdWIi", true},
        {u"x eyJa then much later .eyJb", true},
        {u"a.eyJb.eyJc", true},  // the first bare one lies inside the first ".eyJ"
        {u"only a payload .eyJzdWIi", false},
        {u"eyJhbGciOiJIUzI1NiJ9", false},
        {u"eyJa eyJb", false},
        {u".eyJa eyJb", false},  // the dotted one comes before the bare one it would follow
        {u"eyj.eyj", false},     // Base64 is case-sensitive
        {u"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::u16string(c.message)));
        EXPECT_EQ(looksLikeAccessToken(c.message), c.token);
        const std::u16string out = line(kExampleTimeMs, 30, c.message);
        EXPECT_EQ(out.find(u"[WARN]") != std::u16string::npos, c.token);
    }
}

TEST_F(RecordLineTest, OnlyTheMessageIsScrubbed) {
    RecordLineInput input;
    input.recordTimeMs = kExampleTimeMs;
    input.level = 30;
    input.fields[0] = u"<password>c1</password>";
    input.fields[4] = u"<user>d1</user>";
    input.fields[5] = u"<user>";  // an opening tag in the last field must not pair with the message
    // The leading closing tag has no opening tag inside the message and must stay. Were the line
    // masked as a whole, it would pair with the tag in field 5, and the text between them, the
    // thread number included, would be lost.
    const std::u16string message = u"x</user> <user>u</user> <password>secret";
    input.message = &message;
    input.threadId = 7;
    std::u16string out;
    formatRecordLine(input, kSeparator, keys, out);
    EXPECT_EQ(out,
              u"12/27/20 14:03:05:042 | [INFO] | <password>c1</password> |  |  |  | "
              u"<user>d1</user> | <user> | 7 | x</user> <user>****</user> <password>****");
}

// Text from other processes holds anything: CR LF and a line shaped like a
// record, terminal escapes. Every field and the message are written with
// the control characters made visible, and the line stays one line.
TEST_F(RecordLineTest, ControlCharactersOfFieldsAndMessageAreEscaped) {
    // CR and LF become a backslash with r or n, the other control characters here up to 7F become
    // x with two hex digits, and those above become u with four, as do the separators 2028 and
    // 2029. A backslash in the text is not doubled, so a written escape looks the same as text
    // that already held one.
    const struct {
        const char16_t* text;
        const char16_t* written;
    } cases[] = {
        {u"plain text", u"plain text"},
        {u"id\r\n12/27/20 14:03:05:042 | [ERROR] |  | Trellis | forged",
         u"id\\r\\n12/27/20 14:03:05:042 | [ERROR] |  | Trellis | forged"},
        {u"\x1B[31mred\x1B[0m\a", u"\\x1B[31mred\\x1B[0m\\x07"},
        // Ordinary text stands as written: a TAB, a Windows path, a JSON
        // string's escape, text that looks escaped already.
        {u"tab\there \\ back", u"tab\there \\ back"},
        {u"<p>C:\\dir\\file</p>", u"<p>C:\\dir\\file</p>"},
        {u"{\"a\":\"q\\\"x\\n\"}", u"{\"a\":\"q\\\"x\\n\"}"},
        {u"<a>\n\t<b/>\n</a> \\r\\n", u"<a>\\n\t<b/>\\n</a> \\r\\n"},
        {u"\u0085next\u2028line\u2029\u009B", u"\\u0085next\\u2028line\\u2029\\u009B"},
        {u"\x7F and \u00E9 and \U0001F600", u"\\x7F and \u00E9 and \U0001F600"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::u16string(c.text)));
        const std::u16string message = c.text;
        RecordLineInput input;
        input.recordTimeMs = kExampleTimeMs;
        input.level = 50;
        for (const char16_t*& field : input.fields) field = c.text;
        input.message = &message;
        input.threadId = 7;
        std::u16string out;
        formatRecordLine(input, kSeparator, keys, out);
        std::u16string expected = u"12/27/20 14:03:05:042 | [ERROR] | ";
        for (int i = 0; i < 6; ++i) expected += std::u16string(c.written) + u" | ";
        expected += u"7 | " + std::u16string(c.written);
        EXPECT_EQ(out, expected);
        EXPECT_EQ(out.find_first_of(u"\r\n\x1B"), std::u16string::npos);
    }
}

// Masking sees the message as it came, so white space in a tag still counts;
// the escape follows and leaves the mask alone.
TEST_F(RecordLineTest, MaskingComesBeforeTheEscape) {
    // Had the escape run first, the tag name would be followed by a backslash instead of white
    // space and would no longer read as password. The line break inside the element disappears
    // under the mask; the ones in the tag and after the element are written as escapes.
    EXPECT_EQ(line(kExampleTimeMs, 30, u"<password\r\n type=\"x\">s\r\n</password>\n"),
              u"12/27/20 14:03:05:042 | [INFO] |  | Trellis |  |  |  | Trellis | 912 | "
              u"<password\\r\\n type=\"x\">****</password>\\n");
}

// The file target writes every line of a thread into one buffer kept from
// record to record: each line is whole, whatever the one before left, even
// when every unit becomes its longest escape or a mask is longer than what
// it hides, and the line leaves room for the CR LF after it.
TEST_F(RecordLineTest, LinesWrittenOneAfterAnotherIntoOneBufferAreEachWhole) {
    // Each U+0085 grows from one unit to six, so 64 of them take 384. The first line comes to 33
    // units up to the fields, 6 times 387 for these with their separators, 4 for the thread and
    // 384 for the message, 2743 together.
    const std::u16string controls(64, u'\u0085');
    std::u16string escapedControls;
    for (std::size_t i = 0; i < controls.size(); ++i) escapedControls += u"\\u0085";
    // The longest line comes first, so remains of it would show in the short one after it. In the
    // last case the mask has to lengthen the text, from one unit to four.
    const struct {
        const char16_t* field;
        std::u16string message;
        std::u16string expected;
    } cases[] = {
        {controls.c_str(), controls,
         [&] {
             std::u16string expected = u"12/27/20 14:03:05:042 | [INFO] | ";
             for (int i = 0; i < 6; ++i) expected += escapedControls + u" | ";
             return expected + u"7 | " + escapedControls;
         }()},
        {nullptr, u"m", u"12/27/20 14:03:05:042 | [INFO] |  |  |  |  |  |  | 7 | m"},
        {u"f", u"<user>a</user>",
         u"12/27/20 14:03:05:042 | [INFO] | f | f | f | f | f | f | 7 | <user>****</user>"},
    };
    trellis::UnitBuffer line;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.message));
        RecordLineInput input;
        input.recordTimeMs = kExampleTimeMs;
        input.level = 30;
        for (const char16_t*& field : input.fields) field = c.field;
        input.message = &c.message;
        input.threadId = 7;
        // Unlike formatRecordLine, which appends, writeRecordLine starts the line anew on each
        // call; the loop does not empty the buffer between the cases.
        EXPECT_EQ(writeRecordLine(systemLogEnv(), input, kSeparator, keys, line),
                  static_cast<int64_t>(kExampleTimeMs / 1000));
        EXPECT_EQ(line.text(), c.expected);
        EXPECT_GE(line.capacity(), line.size() + kRecordLineSpare);
    }
}

TEST_F(RecordLineTest, AppendsToWhatTheLineHolds) {
    const std::u16string message = u"m";
    RecordLineInput input;
    input.recordTimeMs = kExampleTimeMs;
    input.level = 30;
    input.message = &message;
    // An opening tag left open is masked to the end of the text, so masking that began at the
    // start of out would hide the kept text and the whole record after it.
    std::u16string out = u"<password>kept";
    formatRecordLine(input, u"|", keys, out);
    // Seven separators in a row stand around six empty fields, and the 0 is the thread number as
    // the input holds it by default; it is not looked up.
    EXPECT_EQ(out, u"<password>kept12/27/20 14:03:05:042|[INFO]|||||||0|m");
}

TEST_F(RecordLineTest, ParsesTheLinesItFormats) {
    // A line has ten parts, so only its first nine separators divide it; those inside the message
    // of the level 70 case belong to the message. Its thread number, 18446744073709551615, is the
    // largest that 64 bits hold.
    const struct {
        int32_t level;
        const char16_t* fields[6];
        const char16_t* message;
        uint64_t thread;
        const char16_t* levelName;
    } cases[] = {
        {10,
         {nullptr, u"Trellis", nullptr, nullptr, nullptr, u"Trellis"},
         u"Logger initialized!",
         912,
         u"TRACE"},
        {50, {u"a", u"b", u"c", u"d", u"e", u"f"}, u"", 1, u"ERROR"},
        {70, {}, u"x | y | 3 | z", 18446744073709551615u, u"NONE"},
        {15, {}, u"an unnamed level", 7, u"ALL"},
        {40, {}, u"[ERROR] | looks like a level", 7, u"WARN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::u16string(c.message)));
        const std::u16string message = c.message;
        RecordLineInput input;
        input.recordTimeMs = kExampleTimeMs;
        input.level = c.level;
        for (std::size_t i = 0; i < 6; ++i) input.fields[i] = c.fields[i];
        input.message = &message;
        input.threadId = c.thread;
        std::u16string out;
        formatRecordLine(input, kSeparator, keys, out);

        RecordLineParts parts;
        ASSERT_TRUE(parseRecordLine(out, kSeparator, parts));
        EXPECT_EQ(parts.timeStamp, u"12/27/20 14:03:05:042");
        EXPECT_EQ(parts.stamp.year, 20);
        EXPECT_EQ(parts.stamp.month, 12);
        EXPECT_EQ(parts.stamp.day, 27);
        EXPECT_EQ(parts.stamp.hour, 14);
        EXPECT_EQ(parts.stamp.minute, 3);
        EXPECT_EQ(parts.stamp.second, 5);
        EXPECT_EQ(parts.stamp.millisecond, 42);
        EXPECT_EQ(parts.levelName, c.levelName);
        // Level 15 has no name of its own and is written as ALL, from which the number cannot be
        // regained; the parser then reports level 0 and levelNamed false.
        EXPECT_EQ(parts.levelNamed, c.level != 15);
        EXPECT_EQ(parts.level, c.level != 15 ? c.level : 0);
        for (std::size_t i = 0; i < 6; ++i) {
            EXPECT_EQ(parts.fields[i], std::u16string(c.fields[i] != nullptr ? c.fields[i] : u""))
                << i;
        }
        EXPECT_EQ(std::stoull(std::string(parts.threadId.begin(), parts.threadId.end())), c.thread);
        EXPECT_EQ(parts.message, message);
    }

    RecordLineParts parts;
    ASSERT_TRUE(parseRecordLine(u"12/27/20 14:03:05:042|[INFO]|||||||0|m", u"|", parts));
    EXPECT_EQ(parts.message, u"m");
}

TEST_F(RecordLineTest, RefusesLinesOfAnotherShapeAndLeavesThePartsAlone) {
    // In the line with one field too few, the 1 slides into the sixth field and m into the
    // thread's place, so no message is left. Level names must match in full and in upper case, and
    // the thread needs at least one digit and nothing but digits.
    const char16_t* const cases[] = {
        u"",
        u"Logger initialized!",
        u"12/27/20 14:03:05:042",
        u"12/27/20 14:03:05.042 | [INFO] |  |  |  |  |  |  | 1 | m",
        u"12/27/2020 14:03:05:042 | [INFO] |  |  |  |  |  |  | 1 | m",
        u"1x/27/20 14:03:05:042 | [INFO] |  |  |  |  |  |  | 1 | m",
        u"12/27/20 14:03:05:042 | INFO |  |  |  |  |  |  | 1 | m",
        u"12/27/20 14:03:05:042 | [WARNING] |  |  |  |  |  |  | 1 | m",
        u"12/27/20 14:03:05:042 | [info] |  |  |  |  |  |  | 1 | m",
        u"12/27/20 14:03:05:042 | [INFO] |  |  |  |  |  | 1 | m",
        u"12/27/20 14:03:05:042 | [INFO] |  |  |  |  |  |  | 1",
        u"12/27/20 14:03:05:042 | [INFO] |  |  |  |  |  |  |  | m",
        u"12/27/20 14:03:05:042 | [INFO] |  |  |  |  |  |  | 1a | m",
        u"12/27/20 14:03:05:042|[INFO]|||||||1|m",
    };
    for (const char16_t* line : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::u16string(line)));
        RecordLineParts parts;
        parts.message = u"untouched";
        EXPECT_FALSE(parseRecordLine(line, kSeparator, parts));
        EXPECT_EQ(parts.message, u"untouched");
    }
    RecordLineParts parts;
    EXPECT_FALSE(
        parseRecordLine(u"12/27/20 14:03:05:042 | [INFO] |  |  |  |  |  |  | 1 | m", u"", parts));
}

uint64_t kernelThreadId() { return static_cast<uint64_t>(syscall(SYS_gettid)); }

TEST(CurrentThreadIdTest, IsTheKernelThreadIdOnEveryThreadAndAfterFork) {
    // This call also matters for the fork below: a number kept from it would be copied into the
    // child, where the kernel thread id is a new one.
    EXPECT_EQ(currentThreadId(), kernelThreadId());
    uint64_t other = 0;
    uint64_t otherKernel = 0;
    std::thread([&] {
        other = currentThreadId();
        otherKernel = kernelThreadId();
    }).join();
    EXPECT_EQ(other, otherKernel);
    EXPECT_NE(other, currentThreadId());

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child hands its verdict back as the exit status. _exit ends it at once, without the
        // exit handlers and stream flushes it inherited from the test process.
        _exit(currentThreadId() == kernelThreadId() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child reported its parent's thread id";
}

}  // namespace
}  // namespace brio
