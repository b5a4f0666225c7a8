// The tool's JSON writer on rapidjson.
#include "kestrel/tool/json_text.h"

#include <cstdio>

#include "util/utf8_codec.h"

namespace kestrel {
namespace {

// Well-formed UTF-8 of any bytes, a NUL byte kept.
std::string wellFormed(const std::string& bytes) {
    std::u16string wide;
    // Going to UTF-16 and back is what replaces ill-formed sequences. The view carries its length,
    // so decoding does not end at a NUL.
    trellis::appendDecoded(std::string_view(bytes), wide);
    return trellis::fromUtf16Units(wide);
}

}  // namespace

// The buffer is declared before the writer in the class, so it exists when the writer takes its
// reference; that order must stay.
JsonText::JsonText() : writer(buffer) {}

// The name is written as it stands, without the UTF-8 repair that value() applies to texts.
JsonText& JsonText::key(const char* name) {
    writer.Key(name);
    return *this;
}

JsonText& JsonText::value(const std::string& text) {
    const std::string safe = wellFormed(text);
    // The length is passed explicitly, because a string with a NUL inside would otherwise be cut
    // there.
    writer.String(safe.data(), static_cast<rapidjson::SizeType>(safe.size()));
    return *this;
}

// A pointer converts to bool more readily than to std::string, so without this overload a literal
// would be written as true. Building the string explicitly selects the text overload.
JsonText& JsonText::value(const char* text) { return value(std::string(text)); }

JsonText& JsonText::value(const std::optional<std::string>& text) {
    return text ? value(*text) : null();
}

JsonText& JsonText::value(bool flag) {
    writer.Bool(flag);
    return *this;
}

JsonText& JsonText::value(int64_t number) {
    writer.Int64(number);
    return *this;
}

JsonText& JsonText::value(double number) {
    writer.Double(number);
    return *this;
}

JsonText& JsonText::null() {
    writer.Null();
    return *this;
}

JsonText& JsonText::values(const std::vector<std::string>& texts) {
    writer.StartArray();
    for (const std::string& text : texts) value(text);
    writer.EndArray();
    return *this;
}

JsonText& JsonText::beginObject() {
    writer.StartObject();
    return *this;
}

JsonText& JsonText::endObject() {
    writer.EndObject();
    return *this;
}

JsonText& JsonText::beginArray() {
    writer.StartArray();
    return *this;
}

JsonText& JsonText::endArray() {
    writer.EndArray();
    return *this;
}

// The structure is ASCII, so DEL, C1 (C2 80..C2 9F) and U+2028/U+2029
// (E2 80 A8/A9) can only stand inside a string, where \u escapes mean the
// same character.
std::string JsonText::text() const {
    // Works on a copy and leaves the writer's buffer unchanged, so it may be called more than
    // once.
    const std::string written(buffer.GetString(), buffer.GetSize());
    std::string out;
    out.reserve(written.size());
    char escape[8];
    for (std::size_t i = 0; i < written.size(); ++i) {
        const auto byte = static_cast<unsigned char>(written[i]);
        // At the last byte this is 0, which falls outside both ranges tested below, so nothing is
        // read past the end.
        const auto next = i + 1 < written.size() ? static_cast<unsigned char>(written[i + 1]) : 0u;
        if (byte == 0x7F) {
            out += "\\u007f";
        } else if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {
            std::snprintf(escape, sizeof escape, "\\u%04x", next);
            out += escape;
            // Steps over the second byte, which is already covered by the escape; the loop's own
            // increment passes the first.
            ++i;
        } else if (byte == 0xE2 && next == 0x80 && i + 2 < written.size() &&
                   (written[i + 2] == '\xA8' || written[i + 2] == '\xA9')) {
            out += written[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out.push_back(written[i]);
        }
    }
    return out;
}

}  // namespace kestrel
