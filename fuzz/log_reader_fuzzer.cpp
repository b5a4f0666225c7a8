// Fuzz target of trellis-log's reading of a log file (tools/trellis-log, with
// logging/record_line's parser and util/control_escape): the file's bytes,
// cut into pieces of a fuzzed size, must give the same lines as in one piece,
// and read backwards from a file (a memfd) the same lines last first, each
// start giving the same lines onwards; each line, printed as text, cat or
// JSON, must come out as well-formed UTF-8 holding no control character
// (nothing that could drive a terminal) but the final line feed; the JSON
// must parse, with a record's message being the line's message as the file
// holds it; and a line that parses must hold exactly its stamp, level, six
// fields, thread and message between separators. The escape of any line
// decodes back to it.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <rapidjson/document.h>

#include "fuzz/fuzz_support.h"
#include "logging/record_line.h"
#include "tools/trellis-log/backward_reader.h"
#include "tools/trellis-log/record_output.h"
#include "tools/trellis-log/record_splitter.h"
#include "util/control_escape.h"
#include "util/utf8_codec.h"

namespace {

using trellis::fuzz::require;

using Line = std::pair<std::u16string, uint64_t>;  // the text and the units cut after it

std::vector<Line> linesOf(const uint8_t* data, std::size_t size, std::size_t piece,
                          bool fileStart = true) {
    trellis::RecordSplitter splitter;
    splitter.reset(fileStart);
    std::vector<Line> lines;
    const trellis::LineSink sink = [&lines](const trellis::LogLine& line) {
        lines.emplace_back(std::u16string(line.text), line.cutUnits);
    };
    for (std::size_t at = 0; at < size; at += piece) {
        const std::size_t length = piece < size - at ? piece : size - at;
        splitter.feed(reinterpret_cast<const char*>(data + at), length, sink);
    }
    splitter.takeUnfinished(sink);
    return lines;
}

// The backward reader on a file of the bytes: the forward lines of the even
// part, last first, and from each start the forward lines from there on.
void checkBackward(const uint8_t* data, std::size_t size) {
    const trellis::UniqueFd file(::memfd_create("log_reader_fuzzer", MFD_CLOEXEC));
    require(file.valid(), "no memfd");
    require(::write(file.get(), data, size) == static_cast<ssize_t>(size), "memfd write");
    const std::size_t even = size & ~std::size_t{1};
    const std::vector<Line> forward = linesOf(data, even, even == 0 ? 1 : even);
    trellis::BackwardReader reader(file, static_cast<int64_t>(size), true);
    trellis::LogLine line;
    int64_t start = 0;
    std::size_t index = forward.size();
    while (reader.previous(line, start)) {
        require(index > 0, "more lines backwards");
        --index;
        require(forward[index] == Line(std::u16string(line.text), line.cutUnits),
                "another line backwards");
        require(start % 2 == 0 && static_cast<std::size_t>(start) <= even, "an odd start");
        const std::size_t from = static_cast<std::size_t>(start);
        const std::vector<Line> onward = linesOf(data + from, even - from, 7, start == 0);
        require(onward == std::vector<Line>(forward.begin() + static_cast<std::ptrdiff_t>(index),
                                            forward.end()),
                "other lines from a start");
    }
    require(!reader.failed() && index == 0, "fewer lines backwards");
}

// Well-formed UTF-8, one line ended by "\n", with no C0 control but TAB (which
// the log writes as it came), DEL, C1 control (C2 80 to C2 9F) or line or
// paragraph separator (E2 80 A8/A9).
bool isSafeLine(const std::string& out) {
    if (out.empty() || out.back() != '\n') return false;
    const std::string line = out.substr(0, out.size() - 1);
    if (!trellis::fuzz::isWellFormedUtf8(line)) return false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const auto byte = static_cast<unsigned char>(line[i]);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
        const auto next = i + 1 < line.size() ? static_cast<unsigned char>(line[i + 1]) : 0;
        if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) return false;
        if (byte == 0xE2 && next == 0x80 && i + 2 < line.size() &&
            (static_cast<unsigned char>(line[i + 2]) == 0xA8 ||
             static_cast<unsigned char>(line[i + 2]) == 0xA9)) {
            return false;
        }
    }
    return true;
}

void checkLine(const std::u16string& line) {
    std::u16string decoded;
    require(trellis::decodeControlEscaped(trellis::controlEscaped(line), decoded) &&
                decoded == line,
            "the escape does not decode back");

    brio::RecordLineParts parts;
    const bool isRecord = brio::parseRecordLine(line, brio::kRecordSeparator, parts);
    if (isRecord) {
        std::u16string rebuilt = std::u16string(parts.timeStamp) + brio::kRecordSeparator + u"[" +
                                 std::u16string(parts.levelName) + u"]" + brio::kRecordSeparator;
        for (const std::u16string_view field : parts.fields) {
            require(field.find(brio::kRecordSeparator) == std::u16string_view::npos,
                    "a field holds a separator");
            rebuilt += std::u16string(field) + brio::kRecordSeparator;
        }
        rebuilt +=
            std::u16string(parts.threadId) + brio::kRecordSeparator + std::u16string(parts.message);
        require(rebuilt == line, "the parts are not the line");
    }

    std::string text;
    trellis::appendTextLine(line, 0, text);
    require(isSafeLine(text), "a text line is unsafe");
    std::string cat;
    trellis::appendCatLine(line, isRecord ? &parts : nullptr, 0, cat);
    require(isSafeLine(cat), "a cat line is unsafe");

    trellis::StampClock clock;
    for (const bool pretty : {false, true}) {
        std::string json;
        trellis::appendJsonLine(line, isRecord ? &parts : nullptr, 0, pretty, clock, json);
        if (!pretty) require(isSafeLine(json), "a JSON line is unsafe");
        rapidjson::Document document;
        document.Parse(json.c_str(), json.size() - 1);
        require(!document.HasParseError() && document.IsObject() && document.HasMember("message") &&
                    document["message"].IsString(),
                "a JSON line does not parse");
        const std::u16string expected = isRecord ? std::u16string(parts.message) : line;
        const rapidjson::Value& member = document["message"];
        require(std::string(member.GetString(), member.GetStringLength()) ==
                    trellis::fromUtf16Units(expected),
                "the JSON message is not the message as the file holds it");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::size_t piece = size == 0 ? 1 : 1 + data[size - 1] % 17;
    const std::vector<Line> whole = linesOf(data, size, size == 0 ? 1 : size);
    require(linesOf(data, size, piece) == whole, "pieces give other lines");
    for (const Line& line : whole) checkLine(line.first);
    checkBackward(data, size);
    return 0;
}
