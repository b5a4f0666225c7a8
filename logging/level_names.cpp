// Level texts.
#include "logging/level_names.h"

namespace brio {

const char16_t* levelName(int32_t level) {
    switch (level) {
        case 10: return u"TRACE";
        case 20: return u"DEBUG";
        case 30: return u"INFO";
        case 40: return u"WARN";
        case 50: return u"ERROR";
        case 60: return u"FATAL";
        case 70: return u"NONE";
        default: return u"ALL";
    }
}

}  // namespace brio
