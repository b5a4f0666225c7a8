// Cutting a UTF-16LE log into lines: whatever the pieces the bytes come in,
// the same lines; the byte-order mark only at the start of a file; CR LF and
// nothing else ends a line; a line longer than any record kept only up to
// kLongestLineUnits, the rest counted, a surrogate pair never split.
#include "tools/trellis-log/record_splitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tools/trellis-log/reader_test_lines.h"

namespace trellis {
namespace {

using test::ReadLine;
using test::splitLines;
using test::utf16le;
using Lines = std::vector<ReadLine>;

constexpr std::size_t kLongest = kLongestLineUnits;

TEST(RecordSplitterTest, SameLinesWhateverThePieces) {
    const std::string bytes =
        "\xFF\xFE" + utf16le(u"first \u00e9\U0001F600\r\nsecond\rwith CR\nand LF\r\n\r\nlast");
    const Lines expected = {{u"first \u00e9\U0001F600"},
                            {u"second\rwith CR\nand LF"},
                            {u""},
                            {u"last"}};
    for (const std::size_t piece :
         {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, bytes.size()}) {
        SCOPED_TRACE(piece);
        EXPECT_EQ(splitLines(bytes, piece), expected);
    }
}

TEST(RecordSplitterTest, TheMarkIsSkippedOnlyAtTheStartOfAFile) {
    EXPECT_EQ(splitLines("\xFE\xFF" + utf16le(u"a\r\n"), 5), Lines{{u"a"}});
    EXPECT_EQ(splitLines(utf16le(u"a\r\n"), 5), Lines{{u"a"}});
    EXPECT_EQ(splitLines(utf16le(u"a\r\n\uFEFFb\r\n"), 5), (Lines{{u"a"}, {u"\uFEFFb"}}));
    EXPECT_TRUE(splitLines("\xFF\xFE", 1).empty());
    // Read from the middle of a file: a mark there is text.
    EXPECT_EQ(splitLines("\xFF\xFE" + utf16le(u"a\r\n"), 4, true, false), (Lines{{u"\uFEFFa"}}));
}

TEST(RecordSplitterTest, AnOddByteAndAnUnfinishedLineWaitForTheRest) {
    RecordSplitter splitter;
    Lines lines;
    const LineSink sink = [&lines](const LogLine& line) {
        lines.push_back({std::u16string(line.text), line.cutUnits});
    };
    const std::string bytes = "\xFF\xFE" + utf16le(u"one\r\n");
    splitter.feed(bytes.data(), 3, sink);
    EXPECT_TRUE(lines.empty());
    EXPECT_FALSE(splitter.atBoundary());
    EXPECT_EQ(splitter.pendingUnits(), 0u) << "the mark, then an odd byte";
    splitter.feed(bytes.data() + 3, 4, sink);
    EXPECT_EQ(splitter.pendingUnits(), 2u);
    splitter.feed(bytes.data() + 7, bytes.size() - 7, sink);
    EXPECT_EQ(lines, Lines{{u"one"}});
    EXPECT_TRUE(splitter.atBoundary());

    // A CR at the end of one piece and its LF at the start of the next.
    lines.clear();
    const std::string next = utf16le(u"two\r\n");
    splitter.feed(next.data(), 8, sink);
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(splitter.pendingUnits(), 4u);
    splitter.feed(next.data() + 8, 2, sink);
    EXPECT_EQ(lines, Lines{{u"two"}});

    // Reset: the next bytes begin a file again, mark and all.
    splitter.feed("x", 1, sink);
    splitter.reset();
    lines.clear();
    splitter.feed(bytes.data(), bytes.size(), sink);
    EXPECT_EQ(lines, Lines{{u"one"}});
    EXPECT_FALSE(splitter.takeUnfinished(sink));
}

TEST(RecordSplitterTest, ALineLongerThanAnyRecordIsCutAndTheRestCounted) {
    const std::u16string longest(kLongest, u'x');
    const struct {
        const char* name;
        std::u16string line;
        ReadLine expected;
    } cases[] = {
        {"one unit short",
         std::u16string(kLongest - 1, u'x'),
         {std::u16string(kLongest - 1, u'x')}},
        {"exactly the longest", longest, {longest}},
        {"one unit more", longest + u"y", {longest, 1}},
        {"a CR just past the cut", longest + u"\r", {longest, 1}},
        {"CR and LF in the text past the cut", longest + u"\ra\nb", {longest, 4}},
        {"three times as long", longest + longest + longest + u"tail", {longest, 2 * kLongest + 4}},
        {"a pair across the cut",
         std::u16string(kLongest - 1, u'x') + u"\U0001F600z",
         {std::u16string(kLongest - 1, u'x'), 3}},
        {"a pair that fits",
         std::u16string(kLongest - 2, u'x') + u"\U0001F600",
         {std::u16string(kLongest - 2, u'x') + u"\U0001F600"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = "\xFF\xFE" + utf16le(c.line + u"\r\nnext\r\n" + c.line);
        for (const std::size_t piece : {std::size_t{3}, std::size_t{4096}, std::size_t{65537}}) {
            SCOPED_TRACE(piece);
            EXPECT_EQ(splitLines(bytes, piece), (Lines{c.expected, {u"next"}, c.expected}));
        }
    }
}

TEST(RecordSplitterTest, PendingUnitsCountWhatWasCutToo) {
    RecordSplitter splitter;
    const LineSink ignore = [](const LogLine&) {};
    const std::string bytes = utf16le(std::u16string(kLongest + 10, u'x'));
    splitter.feed(bytes.data(), bytes.size(), ignore);
    EXPECT_EQ(splitter.pendingUnits(), kLongest + 10);
    uint64_t cut = 0;
    splitter.takeUnfinished([&cut](const LogLine& line) { cut = line.cutUnits; });
    EXPECT_EQ(cut, 10u);
    EXPECT_EQ(splitter.pendingUnits(), 0u);
}

}  // namespace
}  // namespace trellis
