// Fuzz target of trellis-log's reading of a log file (tools/trellis-log, with
// logging/record_line's parser and util/control_escape): the file's bytes,
// cut into pieces of a fuzzed size, must give the same lines as in one piece;
// each line, printed as text or as JSON, must come out as well-formed UTF-8
// holding no control character (nothing that could drive a terminal) but the
// final line feed; the JSON must parse, with a record's message being the
// line's message decoded from the escape (or as it stands when it is no
// escape); and a line that parses must hold exactly its stamp, level, six
// fields, thread and message between separators. The escape of any line
// decodes back to it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "fuzz/fuzz_support.h"
#include "logging/record_line.h"
#include "tools/trellis-log/record_output.h"
#include "tools/trellis-log/record_splitter.h"
#include "util/control_escape.h"
#include "util/utf8_codec.h"

namespace {

using trellis::fuzz::require;

std::vector<std::u16string> linesOf(const uint8_t* data, std::size_t size, std::size_t piece) {
    trellis::logreader::RecordSplitter splitter;
    std::vector<std::u16string> lines;
    for (std::size_t at = 0; at < size; at += piece) {
        const std::size_t length = piece < size - at ? piece : size - at;
        splitter.feed(reinterpret_cast<const char*>(data + at), length, lines);
    }
    std::u16string rest;
    if (splitter.takeUnfinished(rest)) lines.push_back(rest);
    return lines;
}

// Well-formed UTF-8, one line ended by "\n", with no C0 control, DEL, C1
// control (C2 80 to C2 9F) or line or paragraph separator (E2 80 A8/A9).
bool isSafeLine(const std::string& out) {
    if (out.empty() || out.back() != '\n') return false;
    const std::string line = out.substr(0, out.size() - 1);
    if (!trellis::fuzz::isWellFormedUtf8(line)) return false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const auto byte = static_cast<unsigned char>(line[i]);
        if (byte < 0x20 || byte == 0x7F) return false;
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
    trellis::logreader::appendTextLine(line, text);
    require(isSafeLine(text), "a text line is unsafe");

    std::string json;
    trellis::logreader::appendJsonLine(line, isRecord ? &parts : nullptr, json);
    require(isSafeLine(json), "a JSON line is unsafe");
    rapidjson::Document document;
    document.Parse(json.c_str(), json.size() - 1);
    require(!document.HasParseError() && document.IsObject() && document.HasMember("message") &&
                document["message"].IsString(),
            "a JSON line does not parse");
    std::u16string message = isRecord ? std::u16string(parts.message) : line;
    if (isRecord && !trellis::decodeControlEscaped(parts.message, decoded)) decoded = message;
    const std::u16string expected = isRecord ? decoded : message;
    const rapidjson::Value& member = document["message"];
    require(std::string(member.GetString(), member.GetStringLength()) ==
                trellis::utf8::fromUtf16Units(expected),
            "the JSON message is not the decoded message");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::size_t piece = size == 0 ? 1 : 1 + data[size - 1] % 17;
    const std::vector<std::u16string> whole = linesOf(data, size, size == 0 ? 1 : size);
    require(linesOf(data, size, piece) == whole, "pieces give other lines");
    for (const std::u16string& line : whole) checkLine(line);
    return 0;
}
