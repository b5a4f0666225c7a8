// Level texts.
#include "logging/level_names.h"

namespace brio {
namespace {

// The named levels are the multiples of ten from TRACE to NONE.
constexpr int32_t kFirstNamedLevel = 10;
constexpr int32_t kLastNamedLevel = 70;
constexpr int32_t kNamedLevelStep = 10;

}  // namespace

const char16_t* levelName(int32_t level) {
    switch (level) {
        case 10: return u"TRACE";
        case 20: return u"DEBUG";
        case 30: return u"INFO";
        case 40: return u"WARN";
        case 50: return u"ERROR";
        case 60: return u"FATAL";
        case 70: return u"NONE";
        default: return kUnnamedLevelName;
    }
}

bool levelOfName(std::u16string_view name, int32_t& level) {
    for (int32_t named = kFirstNamedLevel; named <= kLastNamedLevel; named += kNamedLevelStep) {
        if (name == levelName(named)) {
            level = named;
            return true;
        }
    }
    return false;
}

}  // namespace brio
