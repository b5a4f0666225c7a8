// Reading a log backwards gives the forward reader's lines in the opposite
// order, cut the same way, on real files: each line with the offset it starts
// at, from which the forward reader gives exactly the lines from there on;
// with and without an unfinished last line; the mark, empty lines, CR and LF
// inside lines, lines across the reader's blocks and lines longer than any
// record.
#include "tools/trellis-log/backward_reader.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/temporary_folder.h"
#include "tests/tools/trellis-log/reader_test_lines.h"

namespace trellis {
namespace {

using test::ReadLine;
using test::splitLines;
using test::utf16le;
using Lines = std::vector<ReadLine>;

struct Backward {
    Lines lines;  // in the file's order
    std::vector<int64_t> starts;
    int64_t completeEnd = -1;
};

Backward readBackward(const std::string& path, bool withUnfinished) {
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_TRUE(file.valid());
    const int64_t size = ::lseek(file.get(), 0, SEEK_END);
    BackwardReader reader(file, size, withUnfinished);
    Backward read;
    LogLine line;
    int64_t start = 0;
    while (reader.previous(line, start)) {
        read.lines.insert(read.lines.begin(), {std::u16string(line.text), line.cutUnits});
        read.starts.insert(read.starts.begin(), start);
    }
    EXPECT_FALSE(reader.failed());
    read.completeEnd = reader.completeEnd();
    return read;
}

std::string repeatedLines(std::size_t count) {
    std::u16string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += u"line " + std::u16string(i % 23, u'=') + u"\r\n";
    }
    return "\xFF\xFE" + utf16le(text);
}

TEST(BackwardReaderTest, TheForwardLinesLastFirstAndWhereEachStarts) {
    const std::u16string longest(kLongestLineUnits, u'x');
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"two lines", "\xFF\xFE" + utf16le(u"a\r\nbb\r\n")},
        {"an unfinished last line", "\xFF\xFE" + utf16le(u"a\r\nbb")},
        {"an unfinished line alone", "\xFF\xFE" + utf16le(u"only")},
        {"no mark", utf16le(u"x\r\ny\r\n")},
        {"the other mark", "\xFE\xFF" + utf16le(u"x\r\n")},
        {"the mark alone", "\xFF\xFE"},
        {"nothing", ""},
        {"empty lines", "\xFF\xFE" + utf16le(u"\r\n\r\n\r\n")},
        {"a mark, then an empty line", "\xFF\xFE" + utf16le(u"\r\nz")},
        {"CR and LF inside", "\xFF\xFE" + utf16le(u"a\rb\nc\r\r\n\n\r\n\r")},
        {"an odd last byte", "\xFF\xFE" + utf16le(u"a\r\nbc") + "d"},
        {"a mark in the middle", "\xFF\xFE" + utf16le(u"a\r\n\uFEFFb\r\n")},
        {"lines across blocks", repeatedLines(9000)},
        {"long lines", "\xFF\xFE" + utf16le(u"s\r\n" + longest + longest + u"\r\n" + longest +
                                            u"!\r\nt\r\n" + longest + u"yz")},
        {"a pair across the cut",
         "\xFF\xFE" + utf16le(std::u16string(kLongestLineUnits - 1, u'x') + u"\U0001F600\r\n")},
    };
    trellis::test::TemporaryFolder folder("trellis-log-backward-");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.path() + "/trellis.log";
        {
            const UniqueFd out(
                ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
            ASSERT_EQ(::write(out.get(), c.bytes.data(), c.bytes.size()),
                      static_cast<ssize_t>(c.bytes.size()));
        }
        const std::string even = c.bytes.substr(0, c.bytes.size() & ~std::size_t{1});
        for (const bool withUnfinished : {true, false}) {
            SCOPED_TRACE(withUnfinished);
            const Backward read = readBackward(path, withUnfinished);
            EXPECT_EQ(read.lines, splitLines(even, 65536, withUnfinished));
            // Every start of a short file; of a long one, those near each end
            // and some in between.
            for (std::size_t i = 0; i < read.starts.size(); ++i) {
                const std::size_t count = read.starts.size();
                if (count > 20 && i > 2 && i + 3 < count && i % 997 != 0) continue;
                SCOPED_TRACE(i);
                const int64_t start = read.starts[i];
                ASSERT_EQ(start % 2, 0);
                const Lines onward = splitLines(even.substr(static_cast<std::size_t>(start)), 4096,
                                                withUnfinished, start == 0);
                EXPECT_EQ(onward, Lines(read.lines.begin() + static_cast<std::ptrdiff_t>(i),
                                        read.lines.end()));
            }
            // From where the ended lines end, the forward reader has no
            // ended line left.
            ASSERT_GE(read.completeEnd, 0);
            EXPECT_TRUE(splitLines(even.substr(static_cast<std::size_t>(read.completeEnd)), 4096,
                                   false, read.completeEnd == 0)
                            .empty());
        }
    }
}

}  // namespace
}  // namespace trellis
