// Text, cat and JSON lines.
#include "tools/trellis-log/record_output.h"

#include "util/control_escape.h"
#include "util/utf8_codec.h"

namespace trellis {
namespace {

// Appends one log line, or the record taken from it, to the caller's string as UTF-8. Text and cat
// lines share appendTextLine, which escapes the units that drivesTerminal picks out and then adds
// the cut mark. JSON lines go through JsonObject, which places braces, commas and names while
// appendJsonString escapes the UTF-16 values. Both escapers copy the stretches between escaped
// units whole through appendUtf8. Nothing here clears the string, so lines can be gathered in it.
constexpr char kHexDigits[] = "0123456789abcdef";

// UTF-8 of a run that holds no NUL (drivesTerminal stops every run at one).
void appendUtf8(std::u16string_view run, std::string& out) {
    // The string grows by the computed length first and is then cut back to where the encoder
    // stopped. out.data() is read only after the resize, which may move the buffer.
    if (run.empty()) return;
    const std::size_t at = out.size();
    out.resize(at + trellis::encodedLength(run.data(), run.data() + run.size()));
    char* const end = trellis::encodeUpToNul(run.data(), run.data() + run.size(), out.data() + at);
    out.resize(static_cast<std::size_t>(end - out.data()));
}

// The text with every unit that drivesTerminal shown as its escape.
void appendShown(std::u16string_view text, std::string& out) {
    // runStart is the first unit not yet written. For "a", ESC, "b" the loop writes "a" and the
    // escape at i = 1 and sets runStart to 2; the call after the loop writes "b".
    std::size_t runStart = 0;
    std::u16string escape;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!drivesTerminal(text[i])) continue;
        appendUtf8(text.substr(runStart, i - runStart), out);
        escape.clear();
        appendControlEscaped(text.substr(i, 1), escape);
        appendUtf8(escape, out);
        runStart = i + 1;
    }
    appendUtf8(text.substr(runStart), out);
}

// A UTF-16 unit is two bytes, so 3 cut units read as "6 more bytes"; a whole line gets no mark.
void appendCutMark(uint64_t cutUnits, std::string& out) {
    if (cutUnits == 0) return;
    out += " [trellis-log: line cut, " + std::to_string(cutUnits * 2) + " more bytes]";
}

// JSON string contents: the quote, the backslash and every control character
// escaped, and also DEL, the C1 controls and the line and paragraph
// separators, which a terminal or a JavaScript reader would otherwise act on.
void appendJsonString(std::u16string_view text, std::string& out) {
    out.push_back('"');
    std::size_t plainStart = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        const char* shortForm = nullptr;
        // The quote, the backslash and TAB need their cases here, since drivesTerminal is false
        // for them and they would otherwise go out raw.
        switch (unit) {
            case u'"': shortForm = "\\\""; break;
            case u'\\': shortForm = "\\\\"; break;
            case u'\n': shortForm = "\\n"; break;
            case u'\r': shortForm = "\\r"; break;
            case u'\t': shortForm = "\\t"; break;
            default: break;
        }
        if (shortForm == nullptr && !drivesTerminal(unit)) continue;
        appendUtf8(text.substr(plainStart, i - plainStart), out);
        if (shortForm != nullptr) {
            out += shortForm;
        } else {
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4)
                out.push_back(kHexDigits[(unit >> shift) & 0xF]);
        }
        plainStart = i + 1;
    }
    appendUtf8(text.substr(plainStart), out);
    out.push_back('"');
}

// One object's members, on one line or, pretty, one a line as journalctl's
// json-pretty writes them.
class JsonObject {
public:
    // The opening brace is written at once, so each object needs one close() after its last
    // member, on early returns too. The string is held by reference and must outlive the object.
    JsonObject(bool prettyForm, std::string& output) : pretty(prettyForm), out(output) {
        out += pretty ? "{\n" : "{";
    }
    void member(const char* name, std::u16string_view value) {
        open(name);
        appendJsonString(value, out);
    }
    // The value is not escaped, so it must hold no quote, backslash or control character; it
    // serves for decimal counts and the clock's ISO time. Text from the log goes through the
    // overload above.
    void member(const char* name, const std::string& asciiValue) {
        open(name);
        out.push_back('"');
        out += asciiValue;
        out.push_back('"');
    }
    void close() { out += pretty ? "\n}\n" : "}\n"; }

private:
    void open(const char* name) {
        // The comma goes before a member rather than after it, so the last one leaves none
        // trailing.
        if (!first) out += pretty ? ",\n" : ",";
        first = false;
        if (pretty) out.push_back('\t');
        out.push_back('"');
        out += name;
        out += pretty ? "\" : " : "\":";
    }

    const bool pretty;
    std::string& out;
    bool first = true;
};

// Indexed in step with record->fields: the order here decides which name a field gets, and the
// loop in appendJsonLine counts to the same six.
constexpr const char* kFieldNames[] = {"context1", "context2", "context3",
                                       "context4", "detail1",  "detail2"};

}  // namespace

// Both escapers split their text here, so a change alters text and JSON alike. The middle range
// takes in DEL and the C1 controls and stops short of U+00A0, a printable space.
bool drivesTerminal(char16_t unit) {
    return (unit < 0x20 && unit != u'\t') || (unit >= 0x7F && unit <= 0x9F) || unit == 0x2028 ||
           unit == 0x2029;
}

void appendTextLine(std::u16string_view line, uint64_t cutUnits, std::string& out) {
    appendShown(line, out);
    appendCutMark(cutUnits, out);
    out.push_back('\n');
}

void appendCatLine(std::u16string_view line, const brio::RecordLineParts* record, uint64_t cutUnits,
                   std::string& out) {
    appendTextLine(record != nullptr ? record->message : line, cutUnits, out);
}

void appendJsonLine(std::u16string_view line, const brio::RecordLineParts* record,
                    uint64_t cutUnits, bool pretty, StampClock& clock, std::string& out) {
    JsonObject object(pretty, out);
    if (record == nullptr) {
        object.member("message", line);
        if (cutUnits != 0) object.member("cut_bytes", std::to_string(cutUnits * 2));
        object.close();
        return;
    }
    object.member("time", record->timeStamp);
    std::string iso;
    int64_t microseconds = 0;
    // When the clock cannot place the stamp, both derived times are left out and "time" still
    // shows the stamp as written.
    if (clock.place(record->stamp, iso, microseconds)) {
        object.member("time_iso", iso);
        object.member("time_usec", std::to_string(microseconds));
    }
    object.member("level", record->levelName);
    for (std::size_t i = 0; i < 6; ++i) object.member(kFieldNames[i], record->fields[i]);
    object.member("thread", record->threadId);
    object.member("message", record->message);
    object.close();
}

}  // namespace trellis
