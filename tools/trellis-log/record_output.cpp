// Text and JSON lines.
#include "tools/trellis-log/record_output.h"

#include "util/control_escape.h"
#include "util/utf8_codec.h"

namespace trellis::logreader {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void appendUtf8(std::u16string_view text, std::string& out) { out += utf8::fromUtf16Units(text); }

// JSON string contents: the quote, the backslash and every control character
// escaped, and also the C1 controls and the line and paragraph separators,
// which a terminal or a JavaScript reader would otherwise act on.
void appendJsonString(std::u16string_view text, std::string& out) {
    out.push_back('"');
    std::size_t plainStart = 0;
    auto flushPlain = [&](std::size_t end) {
        appendUtf8(text.substr(plainStart, end - plainStart), out);
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        const char* shortForm = nullptr;
        switch (unit) {
            case u'"': shortForm = "\\\""; break;
            case u'\\': shortForm = "\\\\"; break;
            case u'\n': shortForm = "\\n"; break;
            case u'\r': shortForm = "\\r"; break;
            case u'\t': shortForm = "\\t"; break;
            default: break;
        }
        if (shortForm == nullptr && !isEscapedUnit(unit)) continue;
        flushPlain(i);
        if (shortForm != nullptr) {
            out += shortForm;
        } else {
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4)
                out.push_back(kHexDigits[(unit >> shift) & 0xF]);
        }
        plainStart = i + 1;
    }
    flushPlain(text.size());
    out.push_back('"');
}

void appendMember(const char* name, std::u16string_view value, bool first, std::string& out) {
    if (!first) out.push_back(',');
    out.push_back('"');
    out += name;
    out += "\":";
    appendJsonString(value, out);
}

void appendDecodedMember(const char* name, std::u16string_view escaped, std::string& out) {
    std::u16string decoded;
    if (!decodeControlEscaped(escaped, decoded)) decoded = escaped;
    appendMember(name, decoded, false, out);
}

constexpr const char* kFieldNames[] = {"context1", "context2", "context3",
                                       "context4", "detail1",  "detail2"};

}  // namespace

void appendTextLine(std::u16string_view line, std::string& out) {
    std::u16string shown;
    shown.reserve(line.size());
    for (const char16_t unit : line) {
        // The backslash stays: it belongs to the line's own escapes.
        if (unit != u'\\' && isEscapedUnit(unit)) {
            appendControlEscaped(std::u16string_view(&unit, 1), shown);
        } else {
            shown.push_back(unit);
        }
    }
    appendUtf8(shown, out);
    out.push_back('\n');
}

void appendJsonLine(std::u16string_view line, const brio::RecordLineParts* record,
                    std::string& out) {
    out.push_back('{');
    if (record == nullptr) {
        appendMember("message", line, true, out);
    } else {
        appendMember("time", record->timeStamp, true, out);
        appendMember("level", record->levelName, false, out);
        for (std::size_t i = 0; i < 6; ++i)
            appendDecodedMember(kFieldNames[i], record->fields[i], out);
        appendMember("thread", record->threadId, false, out);
        appendDecodedMember("message", record->message, out);
    }
    out += "}\n";
}

}  // namespace trellis::logreader
