// Searches in UTF-16 texts for the checks that every log message passes
// through (the record line's token test, the secret scrubber's tags). The C
// library's memchr scans bytes with vector instructions, where a search by
// char_traits<char16_t> goes one unit at a time; a byte hit that is not the
// unit sought is skipped. Stateless.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace brio {

// Position of the first `unit` at or after `from`; npos when there is none.
inline std::size_t findUnit(const std::u16string& text, std::size_t from, char16_t unit) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char lowByte = static_cast<unsigned char>(unit & 0xFF);
    std::size_t at = from;
    while (at < text.size()) {
        const void* hit = std::memchr(bytes + 2 * at, lowByte, 2 * (text.size() - at));
        if (hit == nullptr) {
            return std::u16string::npos;
        }
        // Either byte order: the unit holding the matched byte.
        const auto* byte = static_cast<const unsigned char*>(hit);
        const std::size_t index = static_cast<std::size_t>(byte - bytes) / 2;
        if (text[index] == unit) {
            return index;
        }
        at = index + 1;
    }
    return std::u16string::npos;
}

// Position of the first occurrence of `needle` (not empty) that starts at or
// after `from`; npos when there is none. Scans for the needle's last unit, so
// it is fastest when that unit is rare in the text.
inline std::size_t findText(const std::u16string& text, std::size_t from,
                            std::u16string_view needle) {
    const std::size_t last = needle.size() - 1;
    if (from >= text.size() || text.size() - from <= last) {
        return std::u16string::npos;
    }
    for (std::size_t end = findUnit(text, from + last, needle.back()); end != std::u16string::npos;
         end = findUnit(text, end + 1, needle.back())) {
        if (text.compare(end - last, last, needle.data(), last) == 0) {
            return end - last;
        }
    }
    return std::u16string::npos;
}

}  // namespace brio
