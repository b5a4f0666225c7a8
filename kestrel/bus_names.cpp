// Application ids as bus names.
#include "kestrel/bus_names.h"

#include <cstring>

namespace kestrel {
namespace {

// Turns application ids into bus names and back. Both name builders go through prefixedName, which
// appends the escaped id to a prefix and rejects a result over the limit; applicationIDOfName
// checks the prefix, cuts it off and undoes the escaping. Different ids never share a label, so a
// name seen on the bus stands for one id at most.
constexpr std::size_t kMaxBusNameLength = 255;

bool isAsciiAlnum(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

namespace {

// Appends escapeLabel's form of `text` to `out`.
void appendEscaped(std::string& out, const std::string& text) {
    if (text.empty()) {
        out.push_back('_');
        return;
    }
    static const char kHex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Unsigned, so that a byte from 0x80 up shifts to an index of 8 to 15 in kHex and not to a
        // negative one.
        const auto c = static_cast<unsigned char>(text[i]);
        // A bus-name element may not begin with a digit, so "1a2" becomes "_31a2"; later digits
        // stay plain.
        const bool leadingDigit = i == 0 && c >= '0' && c <= '9';
        if (isAsciiAlnum(c) && !leadingDigit) {
            out.push_back(static_cast<char>(c));
        } else {
            // "_" itself lands here and becomes "_5f", so a "_" in a label can only start an
            // escape or be the whole label of the empty text.
            out.push_back('_');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        }
    }
}

}  // namespace

std::string escapeLabel(const std::string& text) {
    std::string label;
    label.reserve(text.empty() ? 1 : text.size() * 3);
    appendEscaped(label, text);
    return label;
}

std::optional<std::string> unescapeLabel(const std::string& label) {
    if (label == "_") return std::string();
    std::string text;
    for (std::size_t i = 0; i < label.size(); ++i) {
        if (label[i] != '_') {
            text.push_back(label[i]);
            continue;
        }
        // Both hex digits must be present: in "a_2", i is 1 and 1 + 2 reaches the size 3, so it is
        // refused.
        if (i + 2 >= label.size()) return std::nullopt;
        const std::string hex = label.substr(i + 1, 2);
        // Checked before std::stoi, which throws on text without digits and would accept a sign or
        // a leading space.
        if (hex.find_first_not_of("0123456789abcdef") != std::string::npos) return std::nullopt;
        text.push_back(static_cast<char>(std::stoi(hex, nullptr, 16)));
        i += 2;
    }
    // Only the one spelling escapeLabel writes: no escaped letter, no plain
    // leading digit, nothing else.
    if (escapeLabel(text) != label) return std::nullopt;
    return text;
}

namespace {

// Built in one buffer: the inbound checks ask for a name with every message.
std::optional<std::string> prefixedName(const char* prefix, const std::string& applicationID) {
    std::string name;
    const std::size_t prefixLength = std::strlen(prefix);
    name.reserve(prefixLength + (applicationID.empty() ? 1 : applicationID.size() * 3));
    name.append(prefix, prefixLength);
    appendEscaped(name, applicationID);
    // The limit applies to the escaped form: 100 dots already take 300 bytes.
    if (name.size() > kMaxBusNameLength) return std::nullopt;
    return name;
}

}  // namespace

std::optional<std::string> busNameForApp(const std::string& applicationID) {
    return prefixedName(kNamePrefix, applicationID);
}

std::optional<std::string> routerNameForApp(const std::string& applicationID) {
    return prefixedName(kRouterNamePrefix, applicationID);
}

std::optional<std::string> applicationIDOfName(const std::string& busName, bool router) {
    const std::string prefix = router ? kRouterNamePrefix : kNamePrefix;
    // compare stops at the end of a shorter name and reports a difference, so substr below never
    // starts past the end. A bare prefix leaves an empty label, which unescapeLabel refuses.
    if (busName.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    return unescapeLabel(busName.substr(prefix.size()));
}

}  // namespace kestrel
