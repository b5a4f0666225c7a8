// Cutting UTF-16LE bytes into lines at CR LF.
#include "tools/trellis-log/record_splitter.h"

namespace trellis::logreader {
namespace {

constexpr char16_t kByteOrderMark = 0xFEFF;
constexpr char16_t kSwappedByteOrderMark = 0xFFFE;

}  // namespace

void RecordSplitter::feed(const char* bytes, std::size_t size, std::vector<std::u16string>& lines) {
    std::size_t at = 0;
    auto nextUnit = [&](char16_t& unit) {
        if (oddByte) {
            if (at >= size) return false;
            unit = static_cast<char16_t>(carried | static_cast<unsigned char>(bytes[at]) << 8);
            oddByte = false;
            ++at;
            return true;
        }
        if (size - at < 2) return false;
        unit = static_cast<char16_t>(static_cast<unsigned char>(bytes[at]) |
                                     static_cast<unsigned char>(bytes[at + 1]) << 8);
        at += 2;
        return true;
    };
    char16_t unit = 0;
    while (nextUnit(unit)) {
        if (atFileStart) {
            atFileStart = false;
            // The writer accepts either mark but writes little-endian lines.
            if (unit == kByteOrderMark || unit == kSwappedByteOrderMark) continue;
        }
        if (unit == u'\n' && !pending.empty() && pending.back() == u'\r') {
            pending.pop_back();
            lines.push_back(std::move(pending));
            pending.clear();
            continue;
        }
        pending.push_back(unit);
    }
    if (at < size) {
        carried = static_cast<unsigned char>(bytes[at]);
        oddByte = true;
    }
}

bool RecordSplitter::takeUnfinished(std::u16string& line) {
    oddByte = false;
    if (pending.empty()) return false;
    line = std::move(pending);
    pending.clear();
    return true;
}

void RecordSplitter::reset() {
    atFileStart = true;
    oddByte = false;
    carried = 0;
    pending.clear();
}

}  // namespace trellis::logreader
