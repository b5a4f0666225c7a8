// Cutting a UTF-16LE log into lines: whatever the pieces the bytes come in,
// the same lines; the byte-order mark only at the start; CR LF and nothing
// else ends a line.
#include "tools/trellis-log/record_splitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace trellis::logreader {
namespace {

std::string utf16le(const std::u16string& text) {
    std::string bytes;
    for (const char16_t unit : text) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
}

// The lines of `bytes` fed in pieces of `piece` bytes, and the unfinished
// rest (empty when there is none).
std::vector<std::u16string> linesOf(const std::string& bytes, std::size_t piece,
                                    std::u16string* unfinished = nullptr) {
    RecordSplitter splitter;
    std::vector<std::u16string> lines;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        splitter.feed(bytes.data() + at, std::min(piece, bytes.size() - at), lines);
    }
    std::u16string rest;
    splitter.takeUnfinished(rest);
    if (unfinished != nullptr) *unfinished = rest;
    return lines;
}

TEST(RecordSplitterTest, SameLinesWhateverThePieces) {
    const std::string bytes =
        "\xFF\xFE" + utf16le(u"first \u00e9\U0001F600\r\nsecond\rwith CR\nand LF\r\n\r\nlast");
    const std::vector<std::u16string> expected = {u"first \u00e9\U0001F600",
                                                  u"second\rwith CR\nand LF", u""};
    for (const std::size_t piece :
         {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, bytes.size()}) {
        SCOPED_TRACE(piece);
        std::u16string unfinished;
        EXPECT_EQ(linesOf(bytes, piece, &unfinished), expected);
        EXPECT_EQ(unfinished, u"last");
    }
}

TEST(RecordSplitterTest, TheMarkIsSkippedOnlyAtTheStart) {
    EXPECT_EQ(linesOf("\xFE\xFF" + utf16le(u"a\r\n"), 5), std::vector<std::u16string>{u"a"});
    EXPECT_EQ(linesOf(utf16le(u"a\r\n"), 5), std::vector<std::u16string>{u"a"});
    EXPECT_EQ(linesOf(utf16le(u"a\r\n\uFEFFb\r\n"), 5),
              (std::vector<std::u16string>{u"a", u"\uFEFFb"}));
    EXPECT_TRUE(linesOf("\xFF\xFE", 1).empty());
}

TEST(RecordSplitterTest, AnOddByteAndAnUnfinishedLineWaitForTheRest) {
    RecordSplitter splitter;
    std::vector<std::u16string> lines;
    const std::string bytes = "\xFF\xFE" + utf16le(u"one\r\n");
    splitter.feed(bytes.data(), 3, lines);
    EXPECT_TRUE(lines.empty());
    EXPECT_FALSE(splitter.atBoundary());
    splitter.feed(bytes.data() + 3, bytes.size() - 3, lines);
    EXPECT_EQ(lines, std::vector<std::u16string>{u"one"});
    EXPECT_TRUE(splitter.atBoundary());

    // A CR at the end of one piece and its LF at the start of the next.
    lines.clear();
    const std::string next = utf16le(u"two\r\n");
    splitter.feed(next.data(), 8, lines);
    EXPECT_TRUE(lines.empty());
    splitter.feed(next.data() + 8, 2, lines);
    EXPECT_EQ(lines, std::vector<std::u16string>{u"two"});

    // Reset: the next bytes begin a file again, mark and all.
    splitter.feed("x", 1, lines);
    splitter.reset();
    lines.clear();
    splitter.feed(bytes.data(), bytes.size(), lines);
    EXPECT_EQ(lines, std::vector<std::u16string>{u"one"});
    std::u16string rest;
    EXPECT_FALSE(splitter.takeUnfinished(rest));
}

}  // namespace
}  // namespace trellis::logreader
