// Application ids as bus names.
#include "kestrel/bus_names.h"

#include <cstring>

namespace kestrel {
namespace {

constexpr std::size_t kMaxBusNameLength = 255;

bool isAsciiAlnum(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

std::string escapeLabel(const std::string& text) {
    if (text.empty()) return "_";
    static const char kHex[] = "0123456789abcdef";
    std::string label;
    label.reserve(text.size() * 3);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const bool leadingDigit = i == 0 && c >= '0' && c <= '9';
        if (isAsciiAlnum(c) && !leadingDigit) {
            label.push_back(static_cast<char>(c));
        } else {
            label.push_back('_');
            label.push_back(kHex[c >> 4]);
            label.push_back(kHex[c & 0xF]);
        }
    }
    return label;
}

namespace {

std::optional<std::string> prefixedName(const char* prefix, const std::string& applicationID) {
    std::string name = prefix + escapeLabel(applicationID);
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

}  // namespace kestrel
