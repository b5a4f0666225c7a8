// Numbered texts for the benchmarks' tables: "<stem><n>" as a wide text.
#pragma once

#include <string>

namespace trellis::bench {

inline std::u16string numbered(const char16_t* stem, int n) {
    std::u16string text(stem);
    for (const char digit : std::to_string(n)) text += static_cast<char16_t>(digit);
    return text;
}

}  // namespace trellis::bench
