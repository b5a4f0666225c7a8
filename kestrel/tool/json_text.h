// JsonText: one JSON value written with rapidjson's compact writer, for the
// kestrel tool's --json output (a line per object, or one document). Texts
// from the bus may be any bytes: ill-formed UTF-8 becomes U+FFFD, and DEL,
// the C1 controls, U+2028 and U+2029 are written as \u escapes besides the
// controls JSON itself escapes, so the output is valid UTF-8 that drives no
// terminal. One owner, one thread.
#pragma once

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrel {

class JsonText {
public:
    JsonText();

    // Inside an object: the member's name; the next call writes its value.
    JsonText& key(const char* name);

    JsonText& value(const std::string& text);
    JsonText& value(const char* text);                        // not a bool
    JsonText& value(const std::optional<std::string>& text);  // null when absent
    JsonText& value(bool flag);
    JsonText& value(int64_t number);
    JsonText& value(double number);
    JsonText& null();
    JsonText& values(const std::vector<std::string>& texts);  // an array

    template <typename T>
    JsonText& field(const char* name, const T& v) {
        key(name);
        return value(v);
    }

    JsonText& beginObject();
    JsonText& endObject();
    JsonText& beginArray();
    JsonText& endArray();

    // The text so far (one line: the writer is compact).
    std::string text() const;

private:
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer;
};

// A JSON object of one line built by `build` between the braces.
template <typename Build>
std::string jsonObject(Build build) {
    JsonText json;
    json.beginObject();
    build(json);
    json.endObject();
    return json.text();
}

}  // namespace kestrel
