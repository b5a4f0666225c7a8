// Package metadata JSON to a four-part version text.
#include "util/package_version.h"

#include <rapidjson/document.h>

#include <array>
#include <cstdint>

#include "util/wide_format.h"

namespace trellis {
namespace {

constexpr uint32_t MaxPart = 65535;

// The first four runs of digits; false when a run is above MaxPart or the
// text holds no digit at all.
bool versionParts(const char* text, std::size_t length, std::array<uint32_t, 4>& parts) {
    std::size_t found = 0;
    std::size_t i = 0;
    while (i < length && found < parts.size()) {
        if (text[i] < '0' || text[i] > '9') {
            ++i;
            continue;
        }
        uint32_t value = 0;
        for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
            value = value * 10 + static_cast<uint32_t>(text[i] - '0');
            if (value > MaxPart) return false;
        }
        parts[found++] = value;
    }
    return found > 0;
}

}  // namespace

bool versionTextFromPackageMetadata(const std::string& json, std::u16string& out) {
    rapidjson::Document document;
    document.Parse(json.c_str());  // stops at the NUL padding of a note
    if (document.HasParseError() || !document.IsObject()) return false;
    // HasMember rather than comparing member iterators, which C++20's
    // reversed operators make ambiguous for clang.
    if (!document.HasMember("version") || !document["version"].IsString()) return false;
    const rapidjson::Value& version = document["version"];
    std::array<uint32_t, 4> parts{};
    if (!versionParts(version.GetString(), version.GetStringLength(), parts)) return false;
    out = formatWideArgs(u"%u.%u.%u.%u", parts[0], parts[1], parts[2], parts[3]);
    return true;
}

}  // namespace trellis
