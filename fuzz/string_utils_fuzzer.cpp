// Fuzz target of the UTF-16/UTF-8 conversions and the bounded copy
// (StringUtils over util/utf8_codec). Properties:
//   - every input converts; the output is well formed and as long as the
//     codec's length functions say;
//   - a well-formed text survives the round trip unchanged; an ill-formed one
//     comes back with each unpaired surrogate as U+FFFD (UTF-16 side) or as a
//     fixed point of a second round (UTF-8 side);
//   - a decode cut at maxUnits gives a prefix that never splits a pair;
//   - the conversions into memory the caller keeps (a TextBuffer, a string
//     with room) give what the plain ones give;
//   - StrCpy copies min(srcCount, dstCount - 1) units, terminates inside the
//     buffer and leaves the buffer untouched when it refuses.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "util/string_utils.h"
#include "util/utf8_codec.h"

namespace {

using trellis::fuzz::require;
namespace StringUtils = trellis::StringUtils;

void checkFromUtf8(const std::string& bytes, std::size_t cut) {
    const std::string text = trellis::fuzz::untilNul(bytes);
    std::u16string wide = u"untouched";
    require(StringUtils::UTF8ToNative(bytes.c_str(), wide), "UTF8ToNative refused");
    require(trellis::fuzz::isWellFormedUtf16(wide), "UTF8ToNative gave ill-formed UTF-16");
    require(wide.size() == trellis::decodedLength(bytes.c_str()), "decodedLength is off");
    require(wide.find(u'\0') == std::u16string::npos, "a decoded text holds a NUL");

    const std::string back = StringUtils::ToUTF8(wide);
    require(trellis::fuzz::isWellFormedUtf8(back), "ToUTF8 gave ill-formed UTF-8");
    if (trellis::fuzz::isWellFormedUtf8(text)) {
        require(back == text, "well-formed UTF-8 did not survive the round trip");
    }
    std::u16string again;
    StringUtils::UTF8ToNative(back.c_str(), again);
    require(again == wide, "a second round changed the text");

    std::u16string roomy(bytes.size() + 8, u'#');
    require(StringUtils::UTF8ToNative(std::string_view(bytes), roomy) && roomy == wide,
            "UTF8ToNative into a string with room differs");

    std::u16string prefix;
    trellis::appendDecoded(bytes.c_str(), prefix, cut);
    require(prefix.size() <= cut, "appendDecoded passed maxUnits");
    require(wide.compare(0, prefix.size(), prefix) == 0, "a cut decode is not a prefix");
    require(prefix.size() == std::min(cut, wide.size()) ||
                (prefix.size() + 1 == cut && trellis::fuzz::isHighSurrogate(wide[prefix.size()])),
            "a cut decode stopped early or split a pair");
}

void checkFromUtf16(const std::u16string& units) {
    const std::u16string text = trellis::fuzz::untilNul(units);
    std::string bytes = "untouched";
    require(StringUtils::NativeToUTF8(units, bytes), "NativeToUTF8 refused");
    require(trellis::fuzz::isWellFormedUtf8(bytes), "NativeToUTF8 gave ill-formed UTF-8");
    require(bytes.size() == trellis::encodedLength(text.data(), text.data() + text.size()),
            "encodedLength is off");
    trellis::TextBuffer kept;
    require(StringUtils::NativeToUTF8(units, kept) && kept.text() == bytes &&
                kept.data()[bytes.size()] == '\0',
            "NativeToUTF8 into a TextBuffer differs");

    std::u16string back;
    require(StringUtils::UTF8ToNative(bytes.c_str(), back), "UTF8ToNative refused");
    require(back == trellis::fuzz::withSurrogatesRepaired(text),
            "UTF-16 did not come back with only its unpaired surrogates replaced");
}

void checkStrCpy(FuzzedDataProvider& data) {
    const int32_t dstCount = data.ConsumeIntegralInRange<int32_t>(-2, 300);
    const int32_t srcCount = data.ConsumeIntegralInRange<int32_t>(-2, 300);
    std::u16string source = trellis::fuzz::consumeWide(data, 300);  // terminated by c_str()
    const std::size_t bufferSize = static_cast<std::size_t>(std::max(dstCount, 1));
    constexpr char16_t kFill = 0xA5A5;
    std::vector<char16_t> buffer(bufferSize, kFill);

    const bool copied = StringUtils::StrCpy(buffer.data(), dstCount, source.c_str(), srcCount);
    if (!copied) {
        require(std::all_of(buffer.begin(), buffer.end(), [](char16_t c) { return c == kFill; }),
                "a refused StrCpy wrote into the buffer");
        return;
    }
    require(dstCount > 0 && srcCount > 0, "StrCpy accepted a count that is not positive");
    const auto k = static_cast<std::size_t>(dstCount > srcCount ? srcCount : dstCount - 1);
    const std::size_t copiedUnits =
        std::min(k,
                 source.find(u'\0') == std::u16string::npos ? source.size() : source.find(u'\0'));
    require(std::equal(source.data(), source.data() + copiedUnits, buffer.begin()),
            "StrCpy copied other units");
    require(buffer[copiedUnits] == 0 && buffer[k] == 0, "StrCpy left the copy unterminated");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider provider(data, size);
    const std::size_t cut = provider.ConsumeIntegralInRange<std::size_t>(0, 64);
    const std::string bytes = provider.ConsumeRandomLengthString(4096);
    checkFromUtf8(bytes, cut);
    checkStrCpy(provider);
    checkFromUtf16(trellis::fuzz::remainingAsWide(provider));
    return 0;
}
